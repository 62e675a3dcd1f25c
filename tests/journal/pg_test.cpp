// The server engine's groundwork: locations and their secrets without a
// server; the journal's schema, values and rights against the throw-away
// cluster that scripts/with-test-pg.sh starts (skipped without it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "journal/journal_file.h"
#include "journal/journal_schema.h"
#include "journal/pg_connection.h"
#include "journal/pg_location.h"
#include "journal/pg_schema.h"
#include "journal/pg_sql.h"
#include "journal/pg_statement.h"
#include "journal/sqlite.h"
#include "tools/archive_builder.h"

namespace veks {
namespace {

TEST(ServerLocation, ServerOrFileAndShownWithoutPassword) {
  struct Case {
    const char* location;
    bool server;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://team:s3cr%3At@db.example:5433/site?sslmode=require", true,
       "postgresql://team@db.example:5433/site?sslmode=require"},
      {"postgres://team@db/site?password=s3cret&sslmode=verify-full", true,
       "postgres://team@db/site?sslmode=verify-full"},
      {"postgresql:///site?host=/run/pg&pass%77ord=x", true, "postgresql:///site?host=/run/pg"},
      {"postgresql://db/site:with-colon", true, "postgresql://db/site:with-colon"},
      {"host=db user=team password='a b\\' c' dbname=site", false, "host=db user=team dbname=site"},
      {"PostgreSQL://db/site", false, "PostgreSQL://db/site"},
      {"journal.sqlite", false, "journal.sqlite"},
      {"file:postgresql://x", false, "file:postgresql://x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsServerLocation(c.location), c.server) << c.location;
    EXPECT_EQ(ShownServerLocation(c.location), c.shown) << c.location;
  }
}

TEST(ServerLocation, FirstSchemaOfSearchPath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"team1", "team1"},
      {"  Team1 , public", "team1"},
      {"\"Team \"\"One\"\"\", public", "Team \"One\""},
      {"\"$user\", public", "alice"},
      {"$user", "alice"},
      {"", std::nullopt},
      {"\"unclosed", std::nullopt},
  };
  for (const auto& [path, schema] : cases) EXPECT_EQ(FirstSchemaOf(path, "alice"), schema) << path;
}

// The location made from a server's parts is the URI expected, and libpq
// reads every part back exactly as given: reserved and non-ASCII bytes
// survive, a socket's folder and an IPv6 address stay hosts, and a schema
// keeps its case and blanks through the server's option parsing.
TEST(ServerLocation, MadeFromItsPartsAndReadBackByLibpq) {
  const std::pair<ServerLocationParts, const char*> cases[] = {
      {{"", 0, "", "", "prefer", "veks12"}, "postgresql://?sslmode=prefer&connect_timeout=10"},
      {{"db", 0, "журнал/1 ?#", "ann@site:x", "disable", "team1"},
       "postgresql://ann%40site%3Ax@db/%D0%B6%D1%83%D1%80%D0%BD%D0%B0%D0%BB%2F1%20%3F%23"
       "?sslmode=disable&connect_timeout=10&options=-csearch_path%3Dteam1"},
      {{"::1", 5432, "site", "", "require", "Team One"},
       "postgresql://[::1]:5432/site?sslmode=require&connect_timeout=10"
       "&options=-csearch_path%3D%22Team%5C%20One%22"},
      {{"/run/postgresql", 0, "", "", "prefer", "a\"b\\c"},
       "postgresql://%2Frun%2Fpostgresql?sslmode=prefer&connect_timeout=10"
       "&options=-csearch_path%3D%22a%22%22b%5C%5Cc%22"},
  };
  for (const auto& [parts, expected] : cases) {
    const std::string uri = ServerLocationOf(parts);
    EXPECT_EQ(uri, expected);
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), nullptr);
    ASSERT_NE(options, nullptr) << uri;
    std::map<std::string, std::string> read;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val != nullptr) read[o->keyword] = o->val;
    }
    PQconninfoFree(options);
    EXPECT_EQ(read["host"] + "|" + read["port"] + "|" + read["dbname"] + "|" + read["user"] + "|" +
                  read["sslmode"],
              parts.host + "|" + (parts.port ? std::to_string(parts.port) : "") + "|" +
                  parts.database + "|" + parts.user + "|" + parts.sslMode);
    // The server splits "options" at blanks and drops the backslash before
    // a kept one; the search_path it then reads names the schema.
    std::string setting;
    for (std::size_t i = std::string_view("-csearch_path=").size(); i < read["options"].size();
         ++i) {
      if (read["options"][i] == '\\') ++i;
      setting += read["options"][i];
    }
    EXPECT_EQ(FirstSchemaOf(setting, "u").value_or(kDefaultJournalSchema),
              parts.schema.empty() ? kDefaultJournalSchema : parts.schema)
        << uri;
  }
}

TEST(ServerLocation, StatementTextAsTheServerReadsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT id FROM devices WHERE name = ?1 AND seq > ?12",
       "SELECT id FROM devices WHERE name = $1 AND seq > $12"},
      {"SELECT seq FROM events INDEXED BY events_timestamp WHERE segment_id = ?1 AND +timestamp IS "
       "NOT NULL",
       "SELECT seq FROM events WHERE segment_id = $1 AND timestamp IS NOT NULL"},
      {"SELECT a + b, a+1, '?1 +x', \"INDEXED BY\" FROM t",
       "SELECT a + b, a+1, '?1 +x', \"INDEXED BY\" FROM t"},
      {"WHERE unixepoch(t) - unixepoch(max(p, ?2)) <= ?4",
       "WHERE CAST(extract(epoch FROM CAST((t) AS timestamp)) AS bigint) - "
       "CAST(extract(epoch FROM CAST((max(p, $2)) AS timestamp)) AS bigint) <= $4"},
  };
  for (const auto& [sqlite, server] : cases) EXPECT_EQ(PgStatementText(sqlite), server);
}

// A connection URI for the throw-away cluster, or nothing.
std::optional<std::string> TestServer() {
  const char* uri = std::getenv("VEKS_TEST_PG");
  if (uri == nullptr || *uri == '\0') return std::nullopt;
  return std::string(uri);
}

class PgTest : public testing::Test {
 protected:
  void SetUp() override {
    auto uri = TestServer();
    if (!uri) GTEST_SKIP() << "VEKS_TEST_PG is not set: no test server";
    uri_ = *uri;
    admin_ = std::make_unique<PgConnection>(uri_);
    // ctest runs tests side by side on one cluster: every name is this test's own.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    tag_ = "t" + std::to_string(getpid()) + "_" + test->name();
    schema_ = tag_;
  }
  void TearDown() override {
    if (!admin_) return;
    admin_->execScript("DROP SCHEMA IF EXISTS " + admin_->identifier(schema_) + " CASCADE");
    for (const std::string& role : roles_) {
      admin_->execScript("DROP OWNED BY " + role + "; DROP ROLE " + role);
    }
  }

  // A role that logs in without a password, with `grants` ("GRANT ... ON
  // ..."), and a URI to connect as it.
  std::string role(const std::string& name, const std::vector<std::string>& grants) {
    const std::string login = tag_ + "_" + name;
    const std::string quoted = admin_->identifier(login);
    admin_->execScript("CREATE ROLE " + quoted + " LOGIN");
    roles_.push_back(quoted);
    for (const std::string& grant : grants) admin_->execScript(grant + " TO " + quoted);
    return uri_ + "&user=" + login;
  }

  std::set<std::string> relations() {
    std::set<std::string> names;
    const PgResult rows = admin_->exec(
        "SELECT c.relname::text || ':' || c.relkind::text FROM pg_class c "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1",
        PgParams().add(schema_));
    for (int r = 0; r < rows.rows(); ++r) names.emplace(rows.text(r, 0));
    return names;
  }

  std::string uri_;
  std::unique_ptr<PgConnection> admin_;
  std::string tag_;
  std::string schema_;
  std::vector<std::string> roles_;
};

// Both clients create at once; both find one journal, with the same tables
// and columns as a journal file of this version.
TEST_F(PgTest, CreatedOnceByClientsAtOnceWithTheFileJournalsTables) {
  EXPECT_EQ(InspectPgJournal(*admin_, schema_).kind, PgJournalKind::kMissing);
  std::vector<std::thread> clients;
  std::vector<std::string> failures(2);
  for (auto& failure : failures) {
    clients.emplace_back([&] {
      try {
        PgConnection connection(uri_);
        CreatePgJournal(connection, schema_);
      } catch (const PgError& e) {
        failure = e.what();
      } catch (const JournalError& e) {
        failure = e.message;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(failures, std::vector<std::string>(2));
  const PgJournalState state = InspectPgJournal(*admin_, schema_);
  EXPECT_EQ(state.kind, PgJournalKind::kJournal);
  EXPECT_EQ(state.version, kJournalSchemaVersion);

  TempDir dir;
  CreateJournalFile(dir.file("j.sqlite"));
  SqliteDb file(dir.file("j.sqlite"), SQLITE_OPEN_READONLY);
  std::set<std::string> fileColumns;
  SqliteStatement tables = file.prepare(
      "SELECT m.name || '.' || c.name FROM sqlite_master m, pragma_table_info(m.name) c "
      "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite_%'");
  while (tables.step()) fileColumns.emplace(tables.text(0));
  std::set<std::string> serverColumns;
  const PgResult columns = admin_->exec(
      "SELECT table_name::text || '.' || column_name::text FROM information_schema.columns "
      "WHERE table_schema = $1 AND table_name <> 'journal_info'",
      PgParams().add(schema_));
  for (int r = 0; r < columns.rows(); ++r) serverColumns.emplace(columns.text(r, 0));
  EXPECT_EQ(serverColumns, fileColumns);
}

// A schema that holds anything not ours, or a journal of a newer version, is
// refused and stays as it was; an empty one is a journal not yet made.
TEST_F(PgTest, ForeignOrNewerSchemaRefusedUntouched) {
  struct Case {
    const char* name;
    std::string setUp;
    PgJournalKind kind;
    std::optional<JournalError::Kind> refusal;
  };
  const std::string newer = std::to_string(kJournalSchemaVersion + 1);
  const Case cases[] = {
      {"empty", "", PgJournalKind::kMissing, std::nullopt},
      {"other table", "CREATE TABLE devices (id int)", PgJournalKind::kNotJournal,
       JournalError::Kind::kNotJournal},
      {"other marker",
       "CREATE TABLE journal_info (application_id bigint, version bigint);"
       "INSERT INTO journal_info VALUES (1, 1)",
       PgJournalKind::kNotJournal, JournalError::Kind::kNotJournal},
      {"newer", "", PgJournalKind::kNewer, JournalError::Kind::kNewerVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    admin_->execScript("DROP SCHEMA IF EXISTS " + admin_->identifier(schema_) + " CASCADE");
    admin_->execScript("CREATE SCHEMA " + admin_->identifier(schema_));
    admin_->execScript("SET search_path = " + admin_->identifier(schema_));
    if (c.kind == PgJournalKind::kNewer) {
      CreatePgJournal(*admin_, schema_);
      admin_->execScript("UPDATE journal_info SET version = " + newer);
    }
    if (!c.setUp.empty()) admin_->execScript(c.setUp);
    admin_->execScript("RESET search_path");
    const std::set<std::string> before = relations();
    EXPECT_EQ(InspectPgJournal(*admin_, schema_).kind, c.kind);
    try {
      CreatePgJournal(*admin_, schema_);
      EXPECT_FALSE(c.refusal);
      EXPECT_EQ(InspectPgJournal(*admin_, schema_).kind, PgJournalKind::kJournal);
    } catch (const JournalError& e) {
      EXPECT_EQ(std::optional(e.kind), c.refusal) << e.message;
      EXPECT_EQ(relations(), before);
    }
  }
}

TEST_F(PgTest, ValuesRoundTripBoundAndBinary) {
  std::vector<std::uint8_t> every(256);
  for (int b = 0; b < 256; ++b) every[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
  const std::string text = "Журнал 'x'; \"y\" \\ $1";
  const std::string sql =
      "SELECT $1::bytea, $2::text, $3::bigint, $4::bigint, $5::text, "
      "length($1), octet_length($2)";
  for (const bool prepared : {false, true}) {
    PgParams params;
    params.add(std::span<const std::uint8_t>(every))
        .add(text)
        .add(std::numeric_limits<std::int64_t>::min())
        .add(std::int64_t{-1})
        .add(std::optional<std::string>());
    const PgResult row = prepared ? admin_->execPrepared(sql, params) : admin_->exec(sql, params);
    ASSERT_EQ(row.rows(), 1);
    EXPECT_TRUE(std::ranges::equal(row.bytes(0, 0), every));
    EXPECT_EQ(row.text(0, 1), text);
    EXPECT_EQ(row.integer(0, 2), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(row.integer(0, 3), -1);
    EXPECT_TRUE(row.isNull(0, 4));
    EXPECT_EQ(row.integer(0, 5), 256);
    EXPECT_EQ(row.integer(0, 6), static_cast<std::int64_t>(text.size()));
  }
  const PgResult seconds =
      admin_->exec(PgStatementText("SELECT unixepoch(?1) - unixepoch('1970-01-01T00:00:00')"),
                   PgParams().add("2024-02-29T23:59:59"));
  EXPECT_EQ(seconds.integer(0, 0), 1709251199);
}

// The journal's way with statements, run on `make` (a statement for a text)
// and `query` (one that reads many rows): rows written and read back, a
// query run while another steps, and the outer one run again.
template <typename Make, typename Query>
std::vector<std::string> StatementTrace(Make make, Query query) {
  auto insert = make("INSERT INTO t (n, s, b) VALUES (?1, ?2, ?3)");
  for (int n = 0; n < 5; ++n) {
    const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n),
                                          static_cast<std::uint8_t>(n));
    const auto text = n % 2 ? std::optional<std::string>("№" + std::to_string(n)) : std::nullopt;
    insert->bind(1, std::int64_t{n}).bind(2, text).bind(3, std::span<const std::uint8_t>(bytes));
    insert->run();
  }
  std::vector<std::string> trace;
  auto outer = query("SELECT n, s, b FROM t WHERE n >= ?1 AND +n < ?2 ORDER BY n");
  outer->bind(1, std::int64_t{0}).bind(2, std::int64_t{100});
  while (outer->step()) {
    auto inner = make("SELECT count(*) FROM t WHERE n <= ?1");
    inner->bind(1, outer->integer(0));
    EXPECT_TRUE(inner->step());
    trace.push_back(std::to_string(outer->integer(0)) + "|" +
                    (outer->isNull(1) ? "NULL" : std::string(outer->text(1))) + "|" +
                    std::to_string(outer->blob(2).size()) + "|" +
                    std::to_string(inner->integer(0)));
  }
  outer->reset();
  outer->bind(1, std::int64_t{3}).bind(2, std::int64_t{100});
  trace.push_back(outer->step() ? std::to_string(outer->integer(0)) : "none");
  return trace;
}

TEST_F(PgTest, StatementsReadAlikeOnBothEngines) {
  TempDir dir;
  SqliteDb file(dir.file("t.sqlite"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  file.exec("CREATE TABLE t (n INTEGER, s TEXT, b BLOB)");
  auto sqlite = [&](std::string_view sql) {
    return std::make_unique<SqliteStatement>(file.handle(), sql);
  };
  const auto expected = StatementTrace(sqlite, sqlite);
  EXPECT_EQ(expected.size(), 6U);

  admin_->execScript("CREATE TEMP TABLE t (n bigint, s text, b bytea)");
  PgTransaction transaction(*admin_, PgTransaction::Kind::kWrite);
  auto whole = [&](std::string_view sql) { return std::make_unique<PgStatement>(*admin_, sql); };
  // Batches of two rows: the cursor is fetched from again and again.
  auto batches = [&](std::string_view sql) {
    return std::make_unique<PgStatement>(*admin_, sql, PgStatement::Fetch::kInBatches, 2);
  };
  EXPECT_EQ(StatementTrace(whole, batches), expected);
}

// Writers of one device wait for each other; another device's writer goes on.
TEST_F(PgTest, DeviceLockHoldsOffTheSameDeviceOnly) {
  PgTransaction first(*admin_, PgTransaction::Kind::kWrite);
  LockDevice(*admin_, schema_, "X");
  PgConnection other(uri_);
  // Should Y wait for X, the test fails rather than hangs.
  other.execScript("SET lock_timeout = '20s'");
  {
    PgTransaction write(other, PgTransaction::Kind::kWrite);
    LockDevice(other, schema_, "Y");
  }
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    PgConnection connection(uri_);
    PgTransaction write(connection, PgTransaction::Kind::kWrite);
    LockDevice(connection, schema_, "X");
    locked = true;
  });
  // Until the waiter is seen waiting for the lock.
  const std::string waiting =
      "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
      "AND objid::bigint = hashtext($1)::bigint & 4294967295";
  const PgParams key = PgParams().add("device\n" + schema_ + "\nX");
  while (other.exec(waiting, key).integer(0, 0) == 0) std::this_thread::yield();
  EXPECT_FALSE(locked);
  first.commit();
  waiter.join();
  EXPECT_TRUE(locked);
}

// A read sees the state its first statement saw, whatever others commit.
TEST_F(PgTest, ReadTransactionSeesOneState) {
  const std::string table = admin_->identifier(schema_) + ".t";
  admin_->execScript("CREATE SCHEMA " + admin_->identifier(schema_) + "; CREATE TABLE " + table +
                     " (n bigint)");
  const std::string count = "SELECT count(*) FROM " + table;
  PgConnection reader(uri_);
  PgTransaction read(reader, PgTransaction::Kind::kRead);
  EXPECT_EQ(reader.exec(count).integer(0, 0), 0);
  admin_->execScript("INSERT INTO " + table + " VALUES (1)");
  EXPECT_EQ(reader.exec(count).integer(0, 0), 0);
  EXPECT_THROW(reader.exec("INSERT INTO " + table + " VALUES (2)"), PgError);
}

// A transaction in which a statement failed does not report its COMMIT as done.
TEST_F(PgTest, CommitAfterAFailedStatementFails) {
  PgTransaction transaction(*admin_, PgTransaction::Kind::kWrite);
  EXPECT_THROW(admin_->exec("SELECT 1 / 0"), PgError);
  EXPECT_THROW(transaction.commit(), PgError);
  EXPECT_FALSE(admin_->inTransaction());
}

TEST_F(PgTest, ReadOnlyRolesAndSessionsAreTold) {
  CreatePgJournal(*admin_, schema_);
  const std::string schema = admin_->identifier(schema_);
  const std::string usage = "GRANT USAGE ON SCHEMA " + schema;
  const std::string tables = " ON ALL TABLES IN SCHEMA " + schema;
  struct Case {
    const char* name;
    std::string uri;
    std::string journal;  // its schema
    std::optional<std::string> reason;
    const char* refusal;  // the SQLSTATE of a write, when refused
  };
  const Case cases[] = {
      {"owner", uri_, schema_, std::nullopt, nullptr},
      {"writer", role("writer", {usage, "GRANT SELECT, INSERT, UPDATE, DELETE" + tables}), schema_,
       std::nullopt, nullptr},
      {"reader", role("reader", {usage, "GRANT SELECT" + tables}), schema_,
       "нет права на запись в журнал", "42501"},
      {"writer of the history but not of what undoes an import",
       role("partial", {usage, "GRANT SELECT" + tables,
                        "GRANT INSERT, UPDATE, DELETE ON " + schema + ".devices, " + schema +
                            ".segments, " + schema + ".events, " + schema + ".imports, " + schema +
                            ".notes, " + schema + ".note_versions"}),
       schema_, "нет права на запись в журнал", nullptr},
      {"read-only session", uri_ + "&options=-cdefault_transaction_read_only%3Don", schema_,
       "сеанс сервера только для чтения", "25006"},
      {"no right to create", role("guest", {}), schema_ + "_new",
       "нет права создать журнал на сервере", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PgConnection connection(c.uri);
    EXPECT_EQ(PgReadOnlyReason(connection, c.journal), c.reason);
    if (c.journal != schema_) continue;
    UsePgJournalSchema(connection, c.journal);
    try {
      PgTransaction write(connection, PgTransaction::Kind::kWrite);
      connection.exec("INSERT INTO devices (name) VALUES ($1)", PgParams().add(c.name));
      write.commit();
      EXPECT_EQ(c.refusal, nullptr);
    } catch (const PgError& e) {
      EXPECT_EQ(e.sqlstate(), c.refusal ? c.refusal : "") << e.what();
    }
  }
}

// A schema made beforehand for a role that may not create schemas in the
// database takes the journal that role's first import makes.
TEST_F(PgTest, EmptySchemaMadeForARoleTakesItsJournal) {
  const std::string uri = role("owner", {});
  admin_->execScript("CREATE SCHEMA " + admin_->identifier(schema_) + " AUTHORIZATION " +
                     admin_->identifier(tag_ + "_owner"));
  PgConnection connection(uri);
  EXPECT_EQ(PgReadOnlyReason(connection, schema_), std::nullopt);
  CreatePgJournal(connection, schema_);
  EXPECT_EQ(InspectPgJournal(*admin_, schema_).kind, PgJournalKind::kJournal);
}

// No message shows a password the location holds, whether libpq cannot read
// the location, cannot reach the server, or the server quotes it.
TEST_F(PgTest, PasswordNeverInAMessage) {
  const std::string host = uri_.substr(uri_.find("host="));
  const std::string locations[] = {
      "postgresql://postgres:Pa55word@/no_such_db?" + host,
      "postgresql://postgres:Pa55word@/postgres?host=/no/such/folder",
      "postgresql://postgres:Pa55word@[::1/postgres",
      "postgresql:///no_such_db?" + host + "&password=Pa55word",
      "dbname=no_such_db password=Pa55word " + host,
  };
  for (const std::string& location : locations) {
    try {
      PgConnection connection(location);
      ADD_FAILURE() << "connected: " << location;
    } catch (const JournalError& e) {
      EXPECT_TRUE(e.message.starts_with(kMsgJournalUnavailable)) << e.message;
      EXPECT_EQ(e.message.find("Pa55word"), std::string::npos) << e.message;
    }
  }
  PgConnection connection("postgresql://postgres:Pa55word@/postgres?" + host);
  try {
    (void)connection.exec("SELECT $1::bigint", PgParams().add("Pa55word"));
    ADD_FAILURE() << "a text read as a number";
  } catch (const PgError& e) {
    EXPECT_EQ(std::string(e.what()).find("Pa55word"), std::string::npos) << e.what();
    EXPECT_EQ(e.sqlstate(), "22P02");
  }
}

}  // namespace
}  // namespace veks
