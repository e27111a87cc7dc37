// What a site administrator runs: the config file and `config check`, JSON logs, the metrics endpoint with
// its health answer, and backup / restore of a SQLite database.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

namespace age::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Ran {
    int code;
    std::string output;  // stdout and stderr
};

std::string shellQuoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// age-server with exactly these arguments (no --db added).
Ran ageServer(const std::vector<std::string>& args) {
    std::string command = shellQuoted(TestServer::binary());
    for (const auto& a : args) command += " " + shellQuoted(a);
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, output};
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

struct HttpAnswer {
    int status = 0;
    std::string body;
};

HttpAnswer httpGet(const std::string& address, const std::string& path) {
    auto colon = address.rfind(':');
    LineClient client(address.substr(0, colon), std::stoi(address.substr(colon + 1)));
    client.send("GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n");
    HttpAnswer answer;
    bool inBody = false;
    while (auto line = client.readLine()) {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (inBody) {
            answer.body += *line + "\n";
        } else if (answer.status == 0) {
            std::istringstream(line->substr(line->find(' ') + 1)) >> answer.status;
        } else if (line->empty()) {
            inBody = true;
        }
    }
    return answer;
}

// Prometheus text format (0.0.4): every sample line is `name{label="value",...} number`, every family has
// HELP and TYPE lines. Returns the samples by their series ("name{labels}"); fails the test on a bad line.
std::map<std::string, double> parsePrometheus(const std::string& text) {
    static const std::regex sample(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\]|\\.)*",?)*\})? )"
        R"(([-+]?[0-9.eE+-]+|NaN|[+-]Inf)$)");
    static const std::regex comment(R"(^# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* .*$)");
    std::map<std::string, double> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::smatch m;
        if (line[0] == '#') {
            EXPECT_TRUE(std::regex_match(line, comment)) << line;
        } else if (std::regex_match(line, m, sample)) {
            out[line.substr(0, line.rfind(' '))] = std::stod(m[5].str());
        } else {
            ADD_FAILURE() << "not a sample: " << line;
        }
    }
    return out;
}

// promtool's own check, when Debian's prometheus package is installed.
void checkWithPromtool(const std::string& text, const fs::path& dir) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) return;
    writeFile(dir / "metrics.txt", text);
    std::string command = "promtool check metrics < " + shellQuoted((dir / "metrics.txt").string()) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
}

void sqliteExec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string dbPath(const TestServer& server) {
    return server.dbUrl().substr(std::string("sqlite:").size());
}

TEST(Metrics, CallsConnectionsAndRefusalsAreCountedAndTheTextParses) {
    TestServer server{{.serveArgs = {"--metrics", "127.0.0.1:0"}}};
    auto line = server.outputLine();
    ASSERT_TRUE(line && line->starts_with("metrics on 127.0.0.1:")) << line.value_or("(none)");
    std::string address = line->substr(std::string("metrics on ").size());
    const std::string getSala = R"(method="AGE12100.rdmAgendaSala.GetSala")";
    {
        LineClient client(server.host(), server.port());
        EXPECT_TRUE(client.call("GetSala", json::array())["result"].is_object());
        EXPECT_TRUE(client.call("GetSala", json::array())["result"].is_object());
        EXPECT_TRUE(client.call("GetHora", json::array({"101"})).contains("error"));
        EXPECT_EQ(client.call("GetNrSeq", json::array({"999", "2026-12-07"}))["result"]["ok"], false);
        EXPECT_TRUE(client.call("GetNada", json::array()).contains("error"));
        EXPECT_TRUE(client.call("Made" + std::string(40, 'x'), json::array()).contains("error"));
        client.sendLine("{not json");
        EXPECT_TRUE(client.readLine().has_value());

        auto text = httpGet(address, "/metrics");
        EXPECT_EQ(text.status, 200);
        auto samples = parsePrometheus(text.body);
        checkWithPromtool(text.body, server.dir());
        EXPECT_EQ(samples["age_rpc_calls_total{" + getSala + ",outcome=\"ok\"}"], 2);
        EXPECT_EQ(samples["age_rpc_calls_total{" + getSala + ",outcome=\"error\"}"], 0);
        EXPECT_EQ(samples["age_rpc_calls_total{method=\"AGE12100.rdmAgendaSala.GetHora\",outcome=\"error\"}"],
                  1);
        const std::string nrSeq = R"(age_rpc_calls_total{method="AGE12100.rdmAgendaSala.GetNrSeq",outcome=)";
        EXPECT_EQ(samples[nrSeq + "\"refused\"}"], 1);
        EXPECT_EQ(samples[nrSeq + "\"ok\"}"], 0);
        // Names the server does not have share one series, whatever a client makes up.
        EXPECT_EQ(samples["age_rpc_calls_total{method=\"unknown\",outcome=\"error\"}"], 2);
        EXPECT_EQ(samples["age_rpc_call_duration_seconds_count{" + getSala + "}"], 2);
        EXPECT_EQ(samples["age_rpc_call_duration_seconds_bucket{" + getSala + ",le=\"+Inf\"}"], 2);
        EXPECT_GT(samples["age_rpc_call_duration_seconds_sum{" + getSala + "}"], 0);
        EXPECT_EQ(samples["age_refusals_total{reason=\"malformed\"}"], 1);
        EXPECT_EQ(samples["age_connections_open"], 1);
        EXPECT_EQ(samples["age_connections_total"], 1);
        EXPECT_EQ(samples["age_sign_ins_total{result=\"ok\"}"], 0);
        EXPECT_EQ(samples["age_sign_ins_total{result=\"failed\"}"], 0);
        EXPECT_EQ(samples.count("age_db_pool_in_use"), 1u);
        EXPECT_EQ(samples["age_db_pool_waiting"], 0);
        EXPECT_EQ(std::count_if(samples.begin(), samples.end(),
                                [](const auto& s) { return s.first.find("Madexxx") != std::string::npos; }),
                  0);
    }
    double open = -1;
    for (int i = 0; i < 200 && open != 0; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        open = parsePrometheus(httpGet(address, "/metrics").body)["age_connections_open"];
    EXPECT_EQ(open, 0) << "a closed connection is no longer counted";
    EXPECT_EQ(httpGet(address, "/nothing").status, 404);
}

TEST(Metrics, HealthzAnswers200WhileTheDatabaseAnswersAnd503WhenItDoesNot) {
    TestServer server{{.serveArgs = {"--metrics", "127.0.0.1:0"}}};
    std::string address = server.outputLine().value().substr(std::string("metrics on ").size());
    auto health = httpGet(address, "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
    sqliteExec(dbPath(server), "ALTER TABLE SALA RENAME TO SALA_FORA");
    health = httpGet(address, "/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_NE(server.log().find("health check"), std::string::npos) << server.log();
    sqliteExec(dbPath(server), "ALTER TABLE SALA_FORA RENAME TO SALA");
    EXPECT_EQ(httpGet(address, "/healthz").status, 200);
}

TEST(Metrics, OnPostgreSQLThePoolGaugesComeBackToZeroAndHealthzAsksTheDatabase) {
    if (auto why = unavailable(Backend::Postgres)) GTEST_SKIP() << *why;
    TestServer server{{.db = "postgresql", .dbPool = 1, .serveArgs = {"--metrics", "127.0.0.1:0"}}};
    std::string address = server.outputLine().value().substr(std::string("metrics on ").size());
    // Four clients on one connection: three of them wait for it at times.
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            LineClient client(server.host(), server.port());
            for (int i = 0; i < 20; ++i)
                EXPECT_FALSE(client.call("GetSala", json::array()).contains("error"));
        });
    for (auto& t : clients) t.join();
    auto samples = parsePrometheus(httpGet(address, "/metrics").body);
    EXPECT_EQ(samples["age_rpc_calls_total{method=\"AGE12100.rdmAgendaSala.GetSala\",outcome=\"ok\"}"], 80);
    EXPECT_EQ(samples["age_db_pool_in_use"], 0);
    EXPECT_EQ(samples["age_db_pool_waiting"], 0);
    EXPECT_EQ(httpGet(address, "/healthz").status, 200);
}

TEST(Metrics, AnAddressThatCannotBeBoundStopsTheStart) {
    TestServer server{{.start = false}};
    auto r =
        ageServer({"serve", "--db", server.dbUrl(), "--listen", "127.0.0.1:0", "--metrics", "192.0.2.1:9"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("cannot serve metrics on 192.0.2.1:9"), std::string::npos) << r.output;
}

TEST(ConfigFile, ServeTakesItsOptionsFromTheFileAndTheCommandLineWins) {
    TestServer probe{{.start = false}};
    fs::path config = probe.dir() / "age-server.conf";
    writeFile(config,
              "# a site's settings\n"
              "[serve]\n"
              "listen = \"127.0.0.1:1\"\n"  // the test's --listen 127.0.0.1:0 wins
              "log-format = \"json\"\n"
              "metrics = \"127.0.0.1:0\"\n");
    TestServer server{{.serveArgs = {"--config", config.string()}}};
    EXPECT_NE(server.port(), 1);
    auto metricsLine = server.outputLine();
    ASSERT_TRUE(metricsLine && metricsLine->starts_with("metrics on ")) << metricsLine.value_or("(none)");

    LineClient(server.host(), server.port()).call("GetNada", json::array());
    server.stop();
    std::istringstream log(server.log());
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        auto entry = nlohmann::ordered_json::parse(line);  // one object per line
        ASSERT_TRUE(entry.is_object());
        EXPECT_EQ(entry.begin().key(), "time");
        EXPECT_TRUE(std::regex_match(entry["time"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
        EXPECT_TRUE(entry["level"].is_string());
        EXPECT_TRUE(entry["event"].is_string());
    }
    EXPECT_GE(lines, 3);
    EXPECT_NE(server.log().find(R"("level":"warning","event":"AGE12100.rdmAgendaSala.GetNada failed)"),
              std::string::npos)
        << server.log();
}

// In a child with a mount namespace of its own, a datagram socket stands in for journald's at
// /run/systemd/journal/socket; a server logging to the journal is started there and made to warn once.
// Returns the datagrams received, or a reason to skip.
std::pair<std::vector<std::string>, std::string> journalOfAServer(const fs::path& dir) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {{}, "pipe failed"};
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        auto say = [&](const std::string& text) {
            uint32_t n = static_cast<uint32_t>(text.size());
            (void)!write(pipeFds[1], &n, sizeof n);
            (void)!write(pipeFds[1], text.data(), n);
        };
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0) {
            say("SKIP no mount namespace here (needs root)");
            _exit(0);
        }
        fs::create_directories("/run/systemd/journal");
        int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, "/run/systemd/journal/socket");
        if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
        std::string db = "sqlite:" + (dir / "journal.db").string();
        // The shell says its pid, which the server then takes over.
        std::string command = "echo $$; exec " + shellQuoted(TestServer::binary()) + " --db " +
                              shellQuoted(db) + " serve --listen 127.0.0.1:0 --log-target journal";
        FILE* server = popen(command.c_str(), "r");
        char pidLine[64] = {}, line[256] = {};
        if (!server || !std::fgets(pidLine, sizeof pidLine, server) || !std::fgets(line, sizeof line, server))
            _exit(1);
        pid_t serverPid = std::atoi(pidLine);
        std::string address = std::string(line).substr(std::string("listening on ").size());
        {
            LineClient client("127.0.0.1", std::stoi(address.substr(address.rfind(':') + 1)));
            client.call("GetNada", json::array());
        }
        char buffer[65536];
        for (;;) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            std::string datagram(buffer, static_cast<std::size_t>(n));
            say(datagram);
            if (datagram.find("GetNada") != std::string::npos) break;
        }
        kill(serverPid, SIGTERM);
        pclose(server);
        _exit(0);
    }
    close(pipeFds[1]);
    std::vector<std::string> datagrams;
    uint32_t n = 0;
    while (read(pipeFds[0], &n, sizeof n) == sizeof n) {
        std::string text(n, '\0');
        if (read(pipeFds[0], text.data(), n) != static_cast<ssize_t>(n)) break;
        if (text.starts_with("SKIP ")) return {{}, text.substr(5)};
        datagrams.push_back(text);
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {datagrams, ""};
}

TEST(Journal, EachEntryCarriesItsLevelAsThePriority) {
    TestServer probe{{.start = false}};
    auto [datagrams, skip] = journalOfAServer(probe.dir());
    if (!skip.empty()) GTEST_SKIP() << skip;
    std::string all;
    for (const auto& d : datagrams) all += d + "\n--\n";
    // syslog priorities: 6 info, 4 warning
    EXPECT_NE(all.find("MESSAGE=serving sqlite:"), std::string::npos) << all;
    EXPECT_NE(all.find("PRIORITY=6\n"), std::string::npos) << all;
    auto warning = std::find_if(datagrams.begin(), datagrams.end(), [](const std::string& d) {
        return d.find("GetNada failed") != std::string::npos;
    });
    ASSERT_NE(warning, datagrams.end()) << all;
    EXPECT_NE(warning->find("PRIORITY=4\n"), std::string::npos) << *warning;
    EXPECT_NE(warning->find("SYSLOG_IDENTIFIER=age-server\n"), std::string::npos) << *warning;
}

TEST(ConfigFile, AdminCommandsUseTheFilesDatabaseUnlessTheCommandLineNamesAnother) {
    TestServer probe{{.start = false}};
    fs::path config = probe.dir() / "age.conf";
    std::string fileDb = "sqlite:" + (probe.dir() / "from-file.db").string();
    writeFile(config, "db = \"" + fileDb + "\"\n");
    EXPECT_EQ(ageServer({"--config", config.string(), "init"}).code, 0);
    EXPECT_EQ(ageServer({"--config", config.string(), "room", "add", "F1", "Sala do arquivo"}).code, 0);
    EXPECT_EQ(ageServer({"room", "list", "--config", config.string()}).output, "F1\tSala do arquivo\n");
    EXPECT_EQ(ageServer({"--config", config.string(), "--db", probe.dbUrl(), "room", "list"}).output,
              "101\tSala 101\n102\tSala 102\n201\tAuditório\n");
}

TEST(ConfigFile, ADatabaseThatCannotBeOpenedSaysWhatTheSystemRefused) {
    TestServer probe{{.start = false}};
    fs::path notAFolder = probe.dir() / "plain-file";
    writeFile(notAFolder, "");
    Ran r = ageServer({"room", "list", "--db", "sqlite:" + (notAFolder / "agenda.db").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("(Not a directory)"), std::string::npos) << r.output;

    if (geteuid() == 0) return;  // root opens anything: the refused-permission advice cannot show
    fs::path locked = probe.dir() / "locked.db";
    writeFile(locked, "");
    fs::permissions(locked, fs::perms::none);
    r = ageServer({"room", "list", "--db", "sqlite:" + locked.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("(Permission denied); run age-server as the user that owns the database"),
              std::string::npos)
        << r.output;
}

TEST(ConfigFile, CheckPrintsTheEffectiveSettingsWithSecretsMaskedAndRefusesBadFiles) {
    TestServer probe{{.start = false}};
    fs::path config = probe.dir() / "age-server.conf";
    writeFile(config,
              "db = \"postgresql://agenda:s3cret@db.example:5432/agenda?sslmode=require\"\n"
              "[serve]\n"
              "threads = 5\n"
              "metrics = \"127.0.0.1:9312\"\n");
    auto r = ageServer({"config", "check", "--config", config.string()});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("# config file " + config.string() + ": valid\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("db = \"postgresql://agenda:***@db.example:5432/agenda?sslmode=require\"\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("s3cret"), std::string::npos);
    for (const char* setting :
         {"[serve]\n", "threads = 5\n", "metrics = \"127.0.0.1:9312\"\n", "listen = \"127.0.0.1:12100\"\n",
          "idle-timeout = 600\n", "log-format = \"text\"\n"})
        EXPECT_NE(r.output.find(setting), std::string::npos) << setting << "\n" << r.output;

    // What it prints is a config file that gives the same settings.
    writeFile(config, r.output);
    Ran again = ageServer({"config", "check", "--config", config.string()});
    EXPECT_EQ(again.code, 0) << again.output;
    EXPECT_EQ(again.output, r.output);

    const std::pair<std::string, std::string> bad[] = {
        {"[serve]\nthreads = 0\n", "threads"},
        {"[serve]\ncolour = \"azul\"\n", "colour"},
        {"[serve]\nlisten = \"semporta\"\n", "--listen must be HOST:PORT"},
        {"[serve]\nmetrics = \"127.0.0.1:99999\"\n", "--metrics must be HOST:PORT"},
        {"[serve]\nlisten-tls = \"semporta\"\ntls-cert = \"/dev/null\"\ntls-key = \"/dev/null\"\n",
         "--listen-tls must be HOST:PORT"},
        {"db = \"postgresq://agenda@db.example/agenda\"\n", "use sqlite:PATH or postgresql://"},
        {"[serve]\nlog-format = \"xml\"\n", "xml"},
    };
    for (const auto& [text, complaint] : bad) {
        writeFile(config, text);
        r = ageServer({"config", "check", "--config", config.string()});
        EXPECT_NE(r.code, 0) << text;
        EXPECT_NE(r.output.find(complaint), std::string::npos) << text << "\n" << r.output;
    }
    r = ageServer({"config", "check", "--config", (probe.dir() / "missing.conf").string()});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.output.find("missing.conf"), std::string::npos) << r.output;
}

TEST(Backup, ACopyTakenWhileTheServerWritesIsWholeAndRestoreWaitsForTheServerToStop) {
    TestServer server;
    fs::path copy = server.dir() / "copy.db";
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int i = 0; writing; ++i) server.admin({"room", "add", "W" + std::to_string(i), "Sala"});
    });
    for (int i = 0; i < 3; ++i) {
        std::string out;
        EXPECT_EQ(server.admin({"backup", copy.string()}, &out), 0) << out;
        Ran check = ageServer({"--db", "sqlite:" + copy.string(), "room", "list"});
        EXPECT_EQ(check.code, 0) << check.output;
        EXPECT_TRUE(check.output.starts_with("101\tSala 101\n102\tSala 102\n201\tAuditório\n"))
            << check.output;
    }
    writing = false;
    writer.join();
    EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
    EXPECT_FALSE(fs::exists(copy.string() + ".partial"));

    std::string before;
    server.admin({"room", "list"}, &before);
    std::string out;
    EXPECT_EQ(server.admin({"restore", copy.string()}, &out), 1);
    EXPECT_NE(out.find("a server is using"), std::string::npos) << out;
    std::string after;
    server.admin({"room", "list"}, &after);
    EXPECT_EQ(after, before);

    server.stop();
    ASSERT_EQ(server.admin({"backup", copy.string()}, &out), 0) << out;  // a stopped database too
    EXPECT_EQ(server.admin({"room", "add", "X9", "Depois da cópia"}), 0);
    EXPECT_EQ(server.admin({"restore", copy.string()}, &out), 0) << out;
    server.admin({"room", "list"}, &after);
    EXPECT_EQ(after, before);
    server.start();
    LineClient client(server.host(), server.port());
    EXPECT_FALSE(client.call("GetSala", json::array()).contains("error"));
}

TEST(Backup, RestoreRefusesWhatIsNotACopyAndLeavesTheDatabaseAsItWas) {
    TestServer server{{.start = false}};
    std::string before;
    server.admin({"room", "list"}, &before);
    fs::path junk = server.dir() / "junk.db";
    writeFile(junk, std::string(8192, 'j'));
    fs::path other = server.dir() / "other.db";
    sqliteExec(other.string(), "CREATE TABLE T (X)");
    const std::pair<fs::path, std::string> bad[] = {{junk, "not a readable SQLite database"},
                                                    {other, "holds no booking tables"},
                                                    {server.dir() / "absent.db", "there is no file"}};
    for (const auto& [file, complaint] : bad) {
        std::string out;
        EXPECT_EQ(server.admin({"restore", file.string()}, &out), 1);
        EXPECT_NE(out.find(complaint), std::string::npos) << out;
    }
    std::string after;
    server.admin({"room", "list"}, &after);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(dbPath(server) + ".restoring"));
}

TEST(Backup, OnPostgreSQLBothNameTheToolToRunAndExitWith2) {
    const std::string url = "postgresql://agenda:s3cret@db.example:5432/agenda";
    auto dump = ageServer({"--db", url, "backup", "/tmp/agenda.dump"});
    EXPECT_EQ(dump.code, 2);
    EXPECT_NE(dump.output.find("pg_dump --format=custom --file=/tmp/agenda.dump "
                               "'postgresql://agenda:***@db.example:5432/agenda'"),
              std::string::npos)
        << dump.output;
    auto load = ageServer({"--db", url, "restore", "/tmp/agenda.dump"});
    EXPECT_EQ(load.code, 2);
    EXPECT_NE(load.output.find("pg_restore --clean --if-exists --no-owner"), std::string::npos)
        << load.output;
    EXPECT_EQ((dump.output + load.output).find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace age::test
