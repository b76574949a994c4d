// Records as JSON lines, CSV and the hourly summary; --since times; where a
// station's store is.
#include "kestrow/records/record_report.h"
#include "tests/kestrow/config/temp_folder.h"

#include <gtest/gtest.h>

namespace kestrow::records {
namespace {

constexpr std::int64_t kMay1At10 = 1714557600LL * 1000000;  // 2024-05-01T10:00:00Z

BurnRecord Sample() {
    BurnRecord r;
    r.id = 12;
    r.station = "line-1";
    r.host = "bench-pc";
    r.start.port = "/dev/ttyUSB0";
    r.start.channel = 2;
    r.start.start_time_us = kMay1At10 + 5123456;
    r.start.chip_type = 8;
    r.start.medium = 1;
    r.start.boot_mode = 0;
    r.start.burn_file = "images/whole, \"v2\".bin";
    r.start.burn_file_size = 16777216;
    r.start.burn_file_sha256 = "ab01";
    r.start.log_file = "log/ch[2]_log24_05_01.txt";
    r.identity.mac = "00:11:22:00:00:05";
    r.identity.bluetooth = "44A6E6000005";
    r.end.result = BurnResult::Failed;
    r.end.status_code = 98;
    r.end.status = "Failed to download file";
    r.end.bytes = 70522;
    r.end.duration_s = 1.6004;
    r.end.flash_id = 0xef4017;
    return r;
}

TEST(RecordReport, JsonLineCarriesTheFieldNamesInOrder) {
    EXPECT_EQ(RecordJson(Sample()).dump(),
              "{\"time\":\"2024-05-01T10:00:05.123Z\",\"station\":\"line-1\",\"port\":\"/dev/ttyUSB0\",\"channel\":2,"
              "\"flash_id\":\"0xef4017\",\"result\":\"failed\",\"status\":\"Failed to download file\",\"status_code\":98,"
              "\"mac\":\"00:11:22:00:00:05\",\"serial\":null,\"bluetooth\":\"44A6E6000005\","
              "\"burn_file\":\"images/whole, \\\"v2\\\".bin\",\"burn_file_sha256\":\"ab01\",\"bytes\":70522,"
              "\"duration_s\":1.6,\"host\":\"bench-pc\",\"chip_type\":8,\"medium\":1,\"boot_mode\":0,"
              "\"burn_file_size\":16777216,\"log_file\":\"log/ch[2]_log24_05_01.txt\",\"id\":12}");
}

TEST(RecordReport, CsvHasAHeaderAndQuotesWhereItMust) {
    EXPECT_EQ(CsvHeader(),
              "time,station,port,channel,flash_id,result,status,status_code,mac,serial,bluetooth,burn_file,"
              "burn_file_sha256,bytes,duration_s,host,chip_type,medium,boot_mode,burn_file_size,log_file,id");
    EXPECT_EQ(CsvRow(Sample()),
              "2024-05-01T10:00:05.123Z,line-1,/dev/ttyUSB0,2,0xef4017,failed,Failed to download file,98,"
              "00:11:22:00:00:05,,44A6E6000005,\"images/whole, \"\"v2\"\".bin\",ab01,70522,1.6,bench-pc,8,1,0,16777216,"
              "log/ch[2]_log24_05_01.txt,12");
}

TEST(RecordReport, SummaryGivesYieldPerHourAndTheCommonFailures) {
    RecordSummary summary;
    summary.hours = {{kMay1At10, 9, 1, 0}, {kMay1At10 + 7200LL * 1000000, 3, 0, 1}};
    summary.failures = {{98, "Failed to download file", 1}};
    EXPECT_EQ(FormatSummary(summary),
              "hour (UTC)           passed   failed  interrupted    yield\n"
              "2024-05-01 10:00          9        1            0    90.0%\n"
              "2024-05-01 12:00          3        0            1    75.0%\n"
              "total                    12        1            1    85.7%\n"
              "\n"
              "most frequent failure statuses:\n"
              "       1   98 Failed to download file\n");
    EXPECT_EQ(FormatSummary({}),
              "hour (UTC)           passed   failed  interrupted    yield\n"
              "total                     0        0            0        -\n"
              "\n"
              "no failed burns\n");
}

TEST(RecordReport, SinceTakesDatesTimesAndAges) {
    const std::int64_t now = kMay1At10;
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"2024-05-01", kMay1At10 - 10 * 3600LL * 1000000},
        {"2024-05-01T10:00", kMay1At10},
        {"2024-05-01 10:00:30Z", kMay1At10 + 30LL * 1000000},
        {"90m", now - 90 * 60LL * 1000000},
        {"12h", now - 12 * 3600LL * 1000000},
        {"7d", now - 7 * 86400LL * 1000000},
        {"2024-04-31", std::nullopt},
        {"2024-05-01T24:00", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"yesterday", std::nullopt},
        {"h", std::nullopt},
        {"2024-05-01T10:00+02", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSinceTime(c.text, now), c.expected);
    }
}

TEST(RecordsLocation, FlagThenStationSettingThenTheDefaultFile) {
    config::testing::TempFolder folder;
    RecordsLocation location = ResolveRecordsLocation(folder.Dir(), "");
    EXPECT_EQ(location.backend, RecordsLocation::Backend::Sqlite);
    EXPECT_EQ(location.target, folder.Path("records.db"));
    EXPECT_EQ(location.outbox_path, folder.Path("records_outbox.jsonl"));

    folder.Write("burn.ini", "[Records]\r\nUrl=postgresql://kw:secret@db.line:5432/fleet\r\nStation=line-7\r\n");
    location = ResolveRecordsLocation(folder.Dir(), "");
    EXPECT_EQ(location.backend, RecordsLocation::Backend::Postgres);
    EXPECT_EQ(location.target, "postgresql://kw:secret@db.line:5432/fleet");
    EXPECT_EQ(location.Describe(), "postgresql://kw:***@db.line:5432/fleet");
    EXPECT_EQ(ResolveStationIdentity(folder.Dir()).station, "line-7");

    location = ResolveRecordsLocation(folder.Dir(), "other/records.db");
    EXPECT_EQ(location.backend, RecordsLocation::Backend::Sqlite);
    EXPECT_EQ(location.target, folder.Path("other/records.db"));
    EXPECT_EQ(HidePassword("postgres://kw@db/fleet?password=secret&sslmode=require"),
              "postgres://kw@db/fleet?password=***&sslmode=require");
}

}  // namespace
}  // namespace kestrow::records
