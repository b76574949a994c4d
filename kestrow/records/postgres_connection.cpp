// The PostgreSQL side, over libpq. A connection URL as libpq takes it
// (postgresql://user:password@host:port/database?options); time-outs are added
// unless the URL sets its own, so a station whose server has gone away hears
// of it within seconds instead of hanging on a dead link.
#include "kestrow/records/sql_connection.h"

#include <libpq-fe.h>

#include <cstdio>

namespace kestrow::records {
namespace {

// Defaults the URL may override: connection set-up, dead-link detection.
constexpr const char* kDefaultKeywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                                            "keepalives_count", "tcp_user_timeout", "application_name"};
constexpr const char* kDefaultValues[] = {"5", "5", "2", "3", "10000", "kestrow"};
constexpr std::size_t kDefaultCount = std::size(kDefaultKeywords);

// libpq's messages end in a line break and may span lines; one line reads better.
std::string OneLine(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\n' || *p == '\r') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += *p;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string ValueText(const SqlValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", *d);
        return text;
    }
    return std::get<std::string>(value);
}

class PostgresConnection : public SqlConnection {
public:
    explicit PostgresConnection(const std::string& url) {
        const char* keywords[kDefaultCount + 2];
        const char* values[kDefaultCount + 2];
        for (std::size_t i = 0; i < kDefaultCount; ++i) {
            keywords[i] = kDefaultKeywords[i];
            values[i] = kDefaultValues[i];
        }
        // The URL comes last so that what it sets wins over the defaults.
        keywords[kDefaultCount] = "dbname";
        values[kDefaultCount] = url.c_str();
        keywords[kDefaultCount + 1] = values[kDefaultCount + 1] = nullptr;
        conn_ = PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
        if (conn_ == nullptr) throw SqlError("out of memory connecting to the database", true);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string why = OneLine(PQerrorMessage(conn_));
            PQfinish(conn_);
            conn_ = nullptr;
            throw SqlError(why, true);
        }
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~PostgresConnection() override { PQfinish(conn_); }

    bool IsPostgres() const override { return true; }

    void BeginWrite() override { Exec("BEGIN"); }

    // Reads what the server sent while the connection was idle: a server that
    // restarted has closed the socket, which this notices without a round trip.
    bool StillConnected() override { return PQconsumeInput(conn_) == 1 && PQstatus(conn_) == CONNECTION_OK; }

    void Run(std::string_view sql, const std::vector<SqlValue>& params, const SqlRowSink& sink) override {
        if (PQstatus(conn_) != CONNECTION_OK) throw SqlError("the connection to the database was lost", true);
        const std::string text = NumberedParametersToDollar(sql);
        std::vector<std::string> storage;
        storage.reserve(params.size());
        std::vector<const char*> values;
        for (const SqlValue& p : params) {
            if (std::holds_alternative<std::monostate>(p)) {
                values.push_back(nullptr);
            } else {
                storage.push_back(ValueText(p));
                values.push_back(storage.back().c_str());
            }
        }
        if (!PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0))
            Fail(nullptr);
        // Rows one at a time, so a listing of a million records never sits in memory whole.
        if (sink) PQsetSingleRowMode(conn_);
        std::string error;
        bool failed = false;
        while (PGresult* result = PQgetResult(conn_)) {
            ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
                if (sink && !failed) Deliver(result, sink, error, failed);
            } else if (status != PGRES_COMMAND_OK) {
                if (!failed) error = OneLine(PQresultErrorMessage(result));
                failed = true;
            }
            PQclear(result);
        }
        if (failed) Fail(error.c_str());
    }

private:
    // A sink that throws must not leave results unread on the connection.
    static void Deliver(PGresult* result, const SqlRowSink& sink, std::string& error, bool& failed) {
        const int columns = PQnfields(result);
        for (int r = 0; r < PQntuples(result); ++r) {
            SqlRow row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c)
                if (!PQgetisnull(result, r, c)) row[static_cast<std::size_t>(c)] = PQgetvalue(result, r, c);
            try {
                sink(row);
            } catch (const std::exception& e) {
                error = e.what();
                failed = true;
                return;
            }
        }
    }

    [[noreturn]] void Fail(const char* error) {
        const bool lost = PQstatus(conn_) != CONNECTION_OK;
        throw SqlError(error && *error ? std::string(error) : OneLine(PQerrorMessage(conn_)), lost);
    }

    PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& url) { return std::make_unique<PostgresConnection>(url); }

}  // namespace kestrow::records
