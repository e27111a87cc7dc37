#include "server/storage/Storage.h"

#include <cstdio>

#include "server/storage/PostgresStorage.h"
#include "server/storage/SqliteStorage.h"

namespace age::server {

std::size_t Transaction::insertSeries(const Booking& model, long firstSeq, const std::vector<Date>& days) {
    std::size_t inserted = 0;
    for (Date day : days) {
        Booking b = model;
        b.day = day;
        b.seq = formatSeq(firstSeq++);
        if (insertBooking(b)) ++inserted;
    }
    return inserted;
}

HandedOutSeq Storage::handOutSeq(const std::string& room) {
    auto tx = write();
    if (!tx->roomName(room)) return {HandedOutSeq::Outcome::UnknownRoom};
    tx->lockRoom(room);  // in turn with `room renumber`, which reads the pending numbers before it moves on
    long seq = tx->nextSeq(room);
    if (seq == 0) return {HandedOutSeq::Outcome::Exhausted};
    tx->addPendingSeq(room, seq);
    tx->commit();
    return {HandedOutSeq::Outcome::Number, seq};
}

void Transaction::beforeStatement() {
    if (statementsLeft_ == 0)
        throw StorageError("a second statement on a transaction from readOne(): a call that reads twice "
                           "needs read()");
    if (statementsLeft_ > 0) --statementsLeft_;
}

std::optional<std::string> sqlitePathOf(const std::string& url) {
    constexpr std::string_view sqlitePrefix = "sqlite:";
    if (url.starts_with("postgresql://") || url.starts_with("postgres://")) return std::nullopt;
    // A misspelt scheme would otherwise name a SQLite file ("postgresq://...") and fail later, or create it.
    if (!url.starts_with(sqlitePrefix) && url.find("://") != std::string::npos)
        throw StorageError(
            "--db " + redactedUrl(url) +
            ": unknown kind of database; use sqlite:PATH or postgresql://USER@HOST:PORT/DBNAME");
    std::string path = url.starts_with(sqlitePrefix) ? url.substr(sqlitePrefix.size()) : url;
    if (path.empty()) throw StorageError("--db needs a file: sqlite:PATH");
    return path;
}

std::unique_ptr<Storage> openStorage(const std::string& url, const StorageOptions& options) {
    if (auto path = sqlitePathOf(url)) return openSqliteStorage(*path);
    return openPostgresStorage(url, std::max(1, options.pool));
}

std::string formatSeq(long seq) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%05ld", seq);
    return buf;
}

std::string redactedUrl(const std::string& url) {
    std::string out = url;
    // postgresql://user:secret@host/db: the password sits between the first ':' after the scheme and the
    // last '@' before the path (a password may hold '@' itself).
    if (auto scheme = out.find("://"); scheme != std::string::npos) {
        auto slash = out.find('/', scheme + 3);
        auto at = out.rfind('@', slash == std::string::npos ? std::string::npos : slash);
        if (at != std::string::npos && at < scheme + 3) at = std::string::npos;
        auto colon = out.find(':', scheme + 3);
        if (at != std::string::npos && (slash == std::string::npos || at < slash) && colon < at)
            out = out.substr(0, colon + 1) + "***" + out.substr(at);
    }
    // ...?password=secret&sslmode=require
    if (auto key = out.find("password="); key != std::string::npos) {
        auto end = out.find('&', key);
        out = out.substr(0, key + 9) + "***" + (end == std::string::npos ? "" : out.substr(end));
    }
    return out;
}

}  // namespace age::server
