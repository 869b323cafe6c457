// The application server through real processes: the appserver binary on a
// loopback port, a database made by the test, and the client's
// TSocketConnection and TClientDataSet reading the answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/generator.h"
#include "appserver/store.h"
#include "data/packet.h"
#include "data/clientdataset.h"
#include "net/rpccodec.h"
#include "net/rpcserver.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"
#include "services/credit_packet.h"
#include "testing/file_size_limit.h"
#include "testing/pg_cluster.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace {

using db::Variant;
using rtl::EncodeDate;
using rtl::EncodeTime;
using testing_support::AppServerPath;
using testing_support::Connect;
using testing_support::GetCredCons;
using testing_support::PgCluster;
using testing_support::RawClient;
using testing_support::Request;
using testing_support::ServerProcess;
using testing_support::TempDir;

// Stored as UTF-8; the client must see CP1252. Rows around 5-7 March 2008
// test the whole-day rule on both ends; 20 March holds a name CP1252 cannot
// hold.
const char* const kFixture = R"SQL(
INSERT INTO CLIENTE VALUES (1, 'PADARIA SÃO JOSÉ'), (2, 'CAFÉ €URO'), (3, NULL);
INSERT INTO CONSUMIDOR VALUES (1, 10, 'ID10', 'JOSÉ D’ÁVILA'), (1, 11, NULL, 'MARIA'),
  (2, 20, 'ID20', 'AÇÚCAR – DOCE'), (3, 30, 'X', '中文');
INSERT INTO FAMILISALD VALUES (1, 'CRÉDITO'), (2, 'DÉBITO');
INSERT INTO MOVEXTCONS VALUES
  (1, 10, 1, '2008-03-04 23:59:59.999', 'C', 1.00),
  (1, 10, 1, '2008-03-05 00:00:00', 'C', 0.125),
  (2, 20, 2, '2008-03-05 12:30:15.250', 'D', -2.675),
  (1, 11, 1, '2008-03-06 08:00:00', NULL, 1.005),
  (9, 99, 7, '2008-03-06 09:00:00', 'C', 5),
  (1, 10, 2, '2008-03-07 23:59:59.999', 'DÉ', -10.5),
  (2, 20, 1, '2008-03-08 00:00:00', 'C', 3.0),
  (3, 30, 1, '2008-03-20 10:00:00', 'C', 1.0);
)SQL";

// Fixed-width text to the millisecond, so two dates compare without floating-point noise and, for
// years 1 to 9999, sorting the texts sorts the times. Year 1 gives 0001-01-01 00:00:00.000.
std::string When(rtl::TDateTime v) {
  rtl::DateTimeParts p = rtl::DecodeDateTime(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                p.second, p.msec);
  return buf;
}

rtl::TDateTime Day(int d, int h = 0, int m = 0) { return EncodeDate(2008, 3, d) + EncodeTime(h, m, 0, 0); }

// The DTMOVEXTCONS of every row, in order; fails the test on a failure answer.
std::vector<std::string> Days(const Variant& answer) {
  const auto& parts = answer.AsArray();
  // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
  // returns a value. The text checked is the failure message, empty on success.
  EXPECT_EQ("", parts.at(services::kAnswerFailure).AsString());
  db::TClientDataSet cds;
  cds.SetData(parts.at(services::kAnswerPacket));
  std::vector<std::string> out;
  for (cds.First(); !cds.Eof(); cds.Next()) out.push_back(When(cds.FieldByName("DTMOVEXTCONS").AsDateTime()));
  return out;
}

// ---- the answer, against both back ends -----------------------------------------

class CredCons : public ::testing::TestWithParam<std::string> {
 protected:
  // The database is filled before the server starts, and the connection comes last since it needs
  // the server's port. Where PostgreSQL is absent GTEST_SKIP returns from here and GoogleTest does
  // not run the test's body, so the null server_ is not used.
  void SetUp() override {
    if (GetParam() == "postgresql") {
      if (PgCluster::BinDir().empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed: skipped";
      pg_ = std::make_unique<PgCluster>();
      uri_ = pg_->CreateDatabase("credcons");
    } else {
      uri_ = "sqlite:" + dir_ / "credcons.sqlite";
    }
    appserver::CreateSchema(uri_);
    appserver::ExecSql(uri_, kFixture);
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", uri_, "--threads", "4"});
    Connect(conn_, server_->Port());
  }

  // Declaration order matters: members are destroyed from the last up, so the connection goes
  // first, then the server process, then the PostgreSQL cluster and the folder whose database it
  // was serving.
  TempDir dir_;
  std::unique_ptr<PgCluster> pg_;
  std::string uri_;
  std::unique_ptr<ServerProcess> server_;
  net::TSocketConnection conn_;
};

// Runs every TEST_P of this class once per back end; the lambda makes the parameter the test's
// suffix, as in Backends/CredCons.UnknownServerNameFailsTheOpen/sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, CredCons, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(CredCons, PeriodRowsComeInOrderWithTheirValuesAndTypes) {
  Variant answer = GetCredCons(conn_, Day(5), Day(7));
  const auto& parts = answer.AsArray();
  ASSERT_EQ(2u, parts.size());
  ASSERT_EQ("", parts[0].AsString());
  ASSERT_EQ(Variant::Type::kBytes, parts[1].type());
  db::TClientDataSet cds;
  cds.SetData(parts[1]);

  using FT = db::FieldType;
  const std::pair<const char*, FT> types[] = {{"CDCLIENTE", FT::kInteger},    {"NMFANTCLIE", FT::kString},
                                              {"CDCONSUMIDOR", FT::kInteger}, {"CDIDCONSUMID", FT::kString},
                                              {"NMCONSUMIDOR", FT::kString},  {"CDFAMILISALD", FT::kInteger},
                                              {"NMFAMILISALD", FT::kString},  {"DTMOVEXTCONS", FT::kDateTime},
                                              {"IDTPMOVEXT", FT::kString},    {"VRMOVEXTCONS", FT::kFloat}};
  ASSERT_EQ(10u, cds.FieldCount());
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(types[i].first, cds.Fields(i).FieldName());
    EXPECT_EQ(types[i].second, cds.Fields(i).DataType()) << types[i].first;
  }

  // nullptr: null. Strings are CP1252 bytes.
  struct Row {
    // Codes are plain integers because no movement expected here has a null code; the texts are
    // pointers so that null can be told from an empty string.
    int64_t client;
    const char* client_name;
    int64_t consumer;
    const char* consumer_id;
    const char* consumer_name;
    int64_t family;
    const char* family_name;
    const char* when;
    const char* type;
    double amount;
  } want[] = {
      {1, "PADARIA S\xC3O JOS\xC9", 10, "ID10", "JOS\xC9 D\x92\xC1VILA", 1,
       "CR\xC9"
       "DITO",
       "2008-03-05 00:00:00.000", "C", 0.125},
      {2, "CAF\xC9 \x80URO", 20, "ID20",
       "A\xC7\xDA"
       "CAR \x96 DOCE",
       2,
       "D\xC9"
       "BITO",
       "2008-03-05 12:30:15.250", "D", -2.675},
      {1, "PADARIA S\xC3O JOS\xC9", 11, nullptr, "MARIA", 1,
       "CR\xC9"
       "DITO",
       "2008-03-06 08:00:00.000", nullptr, 1.005},
      // No client, consumer or family of these codes: the movement stays, the names are null.
      {9, nullptr, 99, nullptr, nullptr, 7, nullptr, "2008-03-06 09:00:00.000", "C", 5.0},
      {1, "PADARIA S\xC3O JOS\xC9", 10, "ID10", "JOS\xC9 D\x92\xC1VILA", 2,
       "D\xC9"
       "BITO",
       "2008-03-07 23:59:59.999", "D\xC9", -10.5},  // a type beyond ASCII too
  };
  // Fatal on a mismatch, since the loop below steps the dataset once per expected row and would
  // otherwise compare values past its end.
  ASSERT_EQ(std::size(want), cds.RecordCount());
  auto text = [&](const char* field, const char* expected) {
    db::TField& f = cds.FieldByName(field);
    if (!expected) {
      EXPECT_TRUE(f.IsNull()) << field;
    } else {
      EXPECT_FALSE(f.IsNull()) << field;
      EXPECT_EQ(expected, f.AsString()) << field;
    }
  };
  cds.First();
  for (const Row& r : want) {
    SCOPED_TRACE(r.when);
    EXPECT_EQ(r.client, cds.FieldByName("CDCLIENTE").AsInteger());
    text("NMFANTCLIE", r.client_name);
    EXPECT_EQ(r.consumer, cds.FieldByName("CDCONSUMIDOR").AsInteger());
    text("CDIDCONSUMID", r.consumer_id);
    text("NMCONSUMIDOR", r.consumer_name);
    EXPECT_EQ(r.family, cds.FieldByName("CDFAMILISALD").AsInteger());
    text("NMFAMILISALD", r.family_name);
    EXPECT_EQ(r.when, When(cds.FieldByName("DTMOVEXTCONS").AsDateTime()));
    text("IDTPMOVEXT", r.type);
    // Exact equality on purpose: 1.005 and -2.675 have no exact binary form, so they match only
    // when the very double nearest to the decimal text comes through, with no rounding on the way.
    EXPECT_EQ(r.amount, cds.FieldByName("VRMOVEXTCONS").AsFloat());
    cds.Next();
  }
}

// The time of day in an argument is ignored and the two dates may come swapped: Day(7, 15) with
// Day(5, 9) gives the same five rows as Day(5, 9) with Day(7, 1). Midnight belongs to the day it
// opens, so a movement at 8 March 00:00 is in the period of the 8th and not in one ending on the
// 7th.
TEST_P(CredCons, PeriodIsWholeDaysFromTheEarlierToTheLaterDate) {
  struct {
    const char* what;
    rtl::TDateTime from, to;
    std::vector<std::string> want;
  } cases[] = {
      {"times inside the days do not cut them",
       Day(5, 9),
       Day(7, 1),
       {"2008-03-05 00:00:00.000", "2008-03-05 12:30:15.250", "2008-03-06 08:00:00.000", "2008-03-06 09:00:00.000",
        "2008-03-07 23:59:59.999"}},
      {"dates in either order",
       Day(7, 15),
       Day(5, 9),
       {"2008-03-05 00:00:00.000", "2008-03-05 12:30:15.250", "2008-03-06 08:00:00.000", "2008-03-06 09:00:00.000",
        "2008-03-07 23:59:59.999"}},
      {"one day", Day(5, 23, 59), Day(5), {"2008-03-05 00:00:00.000", "2008-03-05 12:30:15.250"}},
      {"the day's last millisecond", Day(4), Day(4), {"2008-03-04 23:59:59.999"}},
      {"the next day's first instant", Day(8, 23), Day(8), {"2008-03-08 00:00:00.000"}},
      {"a period without movements", Day(10), Day(15), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, Days(GetCredCons(conn_, c.from, c.to)));
  }
}

// One name outside CP1252 makes the whole period fail with a message and a null packet; no partial
// rows come. The row number counts within the period asked: the movement of 20 March is row 1 of
// its own day and row 8 of the month, the last of the fixture's eight.
TEST_P(CredCons, TextCp1252CannotHoldIsAFailureNamingTheRow) {
  struct {
    rtl::TDateTime from, to;
    const char* row;
  } cases[] = {{Day(20), Day(20), "row 1 (CDCLIENTE 3, CDCONSUMIDOR 30"},
               {Day(1), Day(31), "row 8 (CDCLIENTE 3, CDCONSUMIDOR 30"}};  // counted across the month
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Variant answer = GetCredCons(conn_, c.from, c.to);
    const auto& parts = answer.AsArray();
    ASSERT_EQ(2u, parts.size());
    const std::string& failure = parts[0].AsString();
    EXPECT_NE(std::string::npos, failure.find(c.row)) << failure;
    EXPECT_NE(std::string::npos, failure.find("NMCONSUMIDOR")) << failure;
    EXPECT_NE(std::string::npos, failure.find("U+4E2D")) << failure;
    EXPECT_TRUE(parts[1].IsNull());
  }
  EXPECT_TRUE(conn_.Connected());
  EXPECT_EQ(1u, Days(GetCredCons(conn_, Day(8), Day(8))).size());  // and the next call works
  EXPECT_EQ(std::string::npos, server_->Log().find("CDCONSUMIDOR 30")) << "row values in the log";
}

// Each case must raise EServerError with its own code and exact text. The argument's type decides,
// not its value: counted in days from 30 December 1899, 39512 is 5 March 2008, yet as a Float it
// is refused.
TEST_P(CredCons, ProtocolErrorsAreServerErrorsWithClearMessages) {
  struct {
    const char* what;
    const char* method;
    std::vector<Variant> args;
    int code;
    const char* message;
  } cases[] = {
      {"unknown method",
       "getCredConz",
       {},
       net::kErrUnknownMethod,
       "unknown method 'getCredConz' of ZMT07720.rdmExportCredCons"},
      {"no arguments",
       "getCredCons",
       {},
       net::kErrBadArguments,
       "getCredCons takes 2 arguments (start date, end date), not 0"},
      {"three arguments",
       "getCredCons",
       {Variant::FromDate(Day(5)), Variant::FromDate(Day(6)), Variant::FromDate(Day(7))},
       net::kErrBadArguments,
       "getCredCons takes 2 arguments (start date, end date), not 3"},
      {"a text for a date",
       "getCredCons",
       {Variant("05/03/2008"), Variant::FromDate(Day(6))},
       net::kErrBadArguments,
       "getCredCons: argument 1 (start date) is String, not a date"},
      {"a number for a date",
       "getCredCons",
       {Variant::FromDate(Day(5)), Variant(39512.0)},
       net::kErrBadArguments,
       "getCredCons: argument 2 (end date) is Float, not a date"},
      {"a null date",
       "getCredCons",
       {Variant::Null(), Variant::FromDate(Day(6))},
       net::kErrBadArguments,
       "getCredCons: argument 1 (start date) is Null, not a date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      conn_.AppServer().Call(c.method, c.args);
      ADD_FAILURE() << "no error";
    } catch (const net::EServerError& e) {
      EXPECT_EQ(c.code, e.Code());
      EXPECT_EQ(c.message, e.Message());
    }
    EXPECT_TRUE(conn_.Connected());  // an error answer keeps the connection
  }
  EXPECT_EQ(5u, Days(GetCredCons(conn_, Day(5), Day(7))).size());
}

// getCredCons with two timestamps given as seconds and nanoseconds since
// 1970, in the 96-bit form that holds any of them, valid or not.
std::string TimestampCall(uint32_t id, std::pair<int64_t, uint32_t> from, std::pair<int64_t, uint32_t> to) {
  // A MessagePack ext 8 value: 0xc7, length 12, type -1, then four bytes of nanoseconds and eight
  // of seconds, high byte first. The cast to unsigned keeps the two's complement bits of times
  // before 1970, so -1 goes out as eight 0xff bytes.
  auto timestamp = [](std::pair<int64_t, uint32_t> t) {
    std::string b("\xc7\x0c\xff", 3);
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(t.second >> shift));
    for (int shift = 56; shift >= 0; shift -= 8)
      b.push_back(static_cast<char>(static_cast<uint64_t>(t.first) >> shift));
    return b;
  };
  // An array of four: type 0 for a request, the id, the method, the arguments. The length is given
  // because the second byte is zero and would end a C string.
  std::string out("\x94\x00", 2);
  // One byte holds ids up to 127; the test below uses 2 to 9.
  out.push_back(static_cast<char>(id));  // a positive fixint
  // 0xab announces a string of 11 bytes, the length of getCredCons, and 0x92 an array of two
  // arguments.
  out +=
      "\xab"
      "getCredCons\x92" +
      timestamp(from) + timestamp(to);
  return out;
}

TEST_P(CredCons, TimestampsAtTheEdgesOfTheCalendar) {
  // The rows go in while the server runs, since SetUp has started it. Without the DELETE the
  // period over the whole calendar would fail on consumer 30's name; the movement itself stays, so
  // that period has 8 + 2 = 10 rows.
  appserver::ExecSql(uri_,
                     "DELETE FROM CONSUMIDOR WHERE CDCLIENTE = 3;"  // its name CP1252 cannot hold
                     "INSERT INTO MOVEXTCONS VALUES (1, 10, 1, '0001-01-01 00:00:00', 'C', 1),"
                     " (1, 10, 1, '9999-12-31 23:59:59.9999', 'C', 2)");
  // Seconds since 1970 of the first valid instant and of the first one past the last valid day, so
  // kAfter - 1 is the last valid second and kAfter - 86400 the midnight that opens 9999-12-31.
  constexpr int64_t kFirst = -62135596800LL, kAfter = 253402300800LL;  // 0001-01-01, 10000-01-01
  const std::string kNoDate = "is no date of the years 1 to 9999";
  struct {
    const char* what;
    std::pair<int64_t, uint32_t> from, to;
    std::string error;  // code 4, or "" and these rows
    size_t rows = 0;
    const char* first = nullptr;
    const char* last = nullptr;
  } cases[] = {
      {"the last day, to half a millisecond before its end",
       {kAfter - 86400, 0},
       {kAfter - 1, 999500000},
       "",
       1,
       "9999-12-31 23:59:59.999",
       "9999-12-31 23:59:59.999"},
      {"the last nanosecond",
       {kAfter - 1, 999999999},
       {kAfter - 1, 999999999},
       "",
       1,
       "9999-12-31 23:59:59.999",
       "9999-12-31 23:59:59.999"},
      {"the first instant", {kFirst, 0}, {kFirst, 0}, "", 1, "0001-01-01 00:00:00.000", "0001-01-01 00:00:00.000"},
      {"the whole calendar",
       {kFirst, 0},
       {kAfter - 1, 999999999},
       "",
       10,
       "0001-01-01 00:00:00.000",
       "9999-12-31 23:59:59.999"},
      {"year 10000",
       {kFirst, 0},
       {kAfter, 0},
       "getCredCons: argument 2: a timestamp of 253402300800 s from 1970-01-01 " + kNoDate},
      {"year 0",
       {kFirst - 1, 0},
       {kFirst, 0},
       "getCredCons: argument 1: a timestamp of -62135596801 s from 1970-01-01 " + kNoDate},
      {"the largest timestamp",
       {0, 0},
       {INT64_MAX, 0},
       "getCredCons: argument 2: a timestamp of 9223372036854775807 s from 1970-01-01 " + kNoDate},
      {"a second of a billion nanoseconds",
       {0, 1000000000},
       {0, 0},
       "getCredCons: argument 1: a timestamp with 1000000000 ns is no date"},
  };
  RawClient raw(server_->Port());
  raw.Send(Request(1, "open", {Variant(services::kExportCredConsServer)}));
  ASSERT_FALSE(raw.Read().failed);
  uint32_t id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw.Send(TimestampCall(id, c.from, c.to));
    net::Response r = raw.Read();  // an answer each time: the connection stays
    // Ids rise by one per case whether it fails or not; the matching id shows that this answer
    // belongs to this call.
    EXPECT_EQ(id++, r.id);
    if (!c.error.empty()) {
      EXPECT_TRUE(r.failed);
      EXPECT_EQ(net::kErrBadArguments, r.error_code);
      EXPECT_EQ(c.error, r.error_message);
      continue;
    }
    ASSERT_FALSE(r.failed) << r.error_message;
    std::vector<std::string> days = Days(r.result);
    ASSERT_EQ(c.rows, days.size());
    // The stored 23:59:59.9999 shows as .999: it is cut, since rounding up would carry it into the
    // year 10000, outside the range.
    EXPECT_EQ(c.first, days.front());
    EXPECT_EQ(c.last, days.back());
  }
}

// A movement whose date no period selects would be missing from every
// export: while there is one, every period is refused, and --check lists it.
TEST_P(CredCons, MovementsNoPeriodSelectsAreListedAndRefuseEveryPeriod) {
  // The kinds of bad date differ by back end, but both branches insert five rows with consumers 1
  // to 5, so the count and the search of the listing below serve both.
  const bool sqlite = GetParam() == "sqlite";
  // Client 7's movements; SQLite keeps whatever it is given, PostgreSQL's
  // timestamp holds infinities and years outside 1 to 9999.
  appserver::ExecSql(uri_, sqlite
                               ? "INSERT INTO MOVEXTCONS VALUES (7, 1, 1, '2008-3-5 11:00:00', 'C', 1),"
                                 " (7, 2, 1, 2454530.958, 'C', 1), (7, 3, 1, NULL, 'C', 1),"
                                 " (7, 4, 1, '10000-01-01', 'C', 1), (7, 5, 1, X'323030382D30332D3035', 'C', 1)"
                               : "INSERT INTO MOVEXTCONS VALUES (7, 1, 1, NULL, 'C', 1), (7, 2, 1, 'infinity', 'C', 1),"
                                 " (7, 3, 1, '-infinity', 'C', 1), (7, 4, 1, '10000-01-01', 'C', 1),"
                                 " (7, 5, 1, '0001-12-31 23:00 BC', 'C', 1)");
  // Refused for one day as for the whole month: the bad rows have no day, so no period can be said
  // to be free of them.
  for (auto [from, to] : {std::pair{Day(5), Day(5)}, std::pair{Day(1), Day(31)}}) {
    Variant answer = GetCredCons(conn_, from, to);
    const std::string& failure = answer.AsArray().at(services::kAnswerFailure).AsString();
    EXPECT_EQ(0u, failure.find("5 movements have a DTMOVEXTCONS that cannot be placed in a day")) << failure;
    EXPECT_NE(std::string::npos, failure.find("appserver --check lists them")) << failure;
    EXPECT_TRUE(answer.AsArray().at(services::kAnswerPacket).IsNull());
  }
  std::string log = dir_ / "check.log";
  // --check exits with 1 when it lists something and with 0 when it finds nothing, as the last run
  // of this test shows.
  EXPECT_EQ(1, testing_support::RunProgram({AppServerPath(), "--check", uri_}, log, std::chrono::seconds(30)));
  std::string listed = testing_support::ReadFile(log);
  // The listing must identify all five by their codes, with a reason after DTMOVEXTCONS; the loop
  // further on makes sure that the stored value itself is not in it.
  for (int consumer = 1; consumer <= 5; ++consumer)
    EXPECT_NE(std::string::npos, listed.find("(CDCLIENTE 7, CDCONSUMIDOR " + std::to_string(consumer) +
                                             ", CDFAMILISALD 1): DTMOVEXTCONS "))
        << listed;
  // The database's name is in the listing, and a temporary folder's name may hold any letters.
  for (size_t at; (at = listed.find(uri_)) != std::string::npos;) listed.erase(at, uri_.size());
  for (const char* value : {"2008-3-5", "2454530", "10000", "infinity", "BC"})
    EXPECT_EQ(std::string::npos, listed.find(value)) << "a value in the listing: " << value;
  {
    // A second server on the same database, because the count is wanted in the log of a server
    // that met these rows at its start. The block ends it before the rows are mended.
    ServerProcess restarted({"--database", uri_});
    EXPECT_NE(std::string::npos, restarted.Log().find("5 movements have a DTMOVEXTCONS that cannot be placed in a day"))
        << restarted.Log();
  }
  // Mended: served again, without a restart.
  appserver::ExecSql(uri_, "DELETE FROM MOVEXTCONS WHERE CDCLIENTE = 7");
  // server_ has run since SetUp and has refused periods over the bad rows, so a good answer now
  // shows that it looks again rather than keeping its verdict.
  EXPECT_EQ(2u, Days(GetCredCons(conn_, Day(5), Day(5))).size());
  // What is left for --check: the fixture's consumer whose name CP1252 cannot hold.
  log = dir_ / "check-mended.log";
  // Still 1, because the name that CP1252 cannot hold counts as a finding of its own. This time
  // the date is good and is part of the row's description.
  EXPECT_EQ(1, testing_support::RunProgram({AppServerPath(), "--check", uri_}, log, std::chrono::seconds(30)));
  listed = testing_support::ReadFile(log);
  EXPECT_NE(std::string::npos, listed.find("(CDCLIENTE 3, CDCONSUMIDOR 30, CDFAMILISALD 1, DTMOVEXTCONS 2008-03-20 "
                                           "10:00:00"))
      << listed;
  EXPECT_EQ(std::string::npos, listed.find("CDCLIENTE 7")) << listed;
  appserver::ExecSql(uri_, "DELETE FROM CONSUMIDOR WHERE CDCLIENTE = 3");
  log = dir_ / "check-clean.log";
  EXPECT_EQ(0, testing_support::RunProgram({AppServerPath(), "--check", uri_}, log, std::chrono::seconds(30)));
  EXPECT_NE(std::string::npos, testing_support::ReadFile(log).find("nothing found")) << testing_support::ReadFile(log);
}

// The names are joined as the file holds them at the call, whatever calls
// came before: a name another program changed shows at the next call.
TEST_P(CredCons, NamesChangedByAnotherProgramShowAtTheNextCall) {
  // The three names of both movements of 5 March, six strings in row order: first client 1,
  // consumer 10 and family 1, then client 2, consumer 20 and family 2.
  auto names = [&] {
    Variant answer = GetCredCons(conn_, Day(5), Day(5));
    db::TClientDataSet cds;
    cds.SetData(answer.AsArray().at(services::kAnswerPacket));
    std::vector<std::string> out;
    for (cds.First(); !cds.Eof(); cds.Next())
      for (const char* f : {"NMFANTCLIE", "NMCONSUMIDOR", "NMFAMILISALD"}) out.push_back(cds.FieldByName(f).AsString());
    return out;
  };
  // The literals are split after \xC9 and \xDA because a hex escape takes every hex digit that
  // follows: in "\xC9DITO" the D would become part of the number.
  const std::vector<std::string> before = {"PADARIA S\xC3O JOS\xC9",
                                           "JOS\xC9 D\x92\xC1VILA",
                                           "CR\xC9"
                                           "DITO",
                                           "CAF\xC9 \x80URO",
                                           "A\xC7\xDA"
                                           "CAR \x96 DOCE",
                                           "D\xC9"
                                           "BITO"};
  // The first call matters: it gives the server a chance to keep the names, which the second call
  // would then show unchanged.
  EXPECT_EQ(before, names());
  // One name changes in each of the three joined tables, and the change is made from the test's
  // process, outside the server. The three other names must come back as they were.
  appserver::ExecSql(uri_,
                     "UPDATE CLIENTE SET NMFANTCLIE = 'PADARIA NOVA' WHERE CDCLIENTE = 1;"
                     "UPDATE CONSUMIDOR SET NMCONSUMIDOR = 'ANA' WHERE CDCONSUMIDOR = 20;"
                     "UPDATE FAMILISALD SET NMFAMILISALD = 'DEBITO' WHERE CDFAMILISALD = 2");
  const std::vector<std::string> after = {"PADARIA NOVA",
                                          "JOS\xC9 D\x92\xC1VILA",
                                          "CR\xC9"
                                          "DITO",
                                          "CAF\xC9 \x80URO",
                                          "ANA",
                                          "DEBITO"};
  EXPECT_EQ(after, names());
}

// Opening is part of Connect: the transport works here, but the server does not host this name, so
// the error is an EServerError and not a socket error, and the client ends up unconnected.
TEST_P(CredCons, UnknownServerNameFailsTheOpen) {
  net::TSocketConnection other;
  try {
    Connect(other, server_->Port(), "ZMT07720.rdmNada");
    ADD_FAILURE() << "opened";
  } catch (const net::EServerError& e) {
    EXPECT_EQ(net::kErrUnknownServer, e.Code());
    EXPECT_EQ("unknown server 'ZMT07720.rdmNada'", e.Message());
  }
  EXPECT_FALSE(other.Connected());
}

// Points the user's data folder into the test's folder while it lives, so no
// default database lands in the real one.
struct DataHome {
  std::string old;
  // Tells a variable that was unset from one that was set to an empty text, so the destructor can
  // restore either state.
  bool had;
  explicit DataHome(const std::string& dir) : had(std::getenv("XDG_DATA_HOME") != nullptr) {
    // Copied before setenv replaces the variable, because the pointer from getenv need not survive
    // that. Server processes started afterwards inherit the new value.
    if (had) old = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~DataHome() {
    if (had)
      ::setenv("XDG_DATA_HOME", old.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
};

// ---- the order of the rows of one date, on a database other software filled ---------

// A table without declared types keeps each value as it was given, and an
// index on the date alone leaves the order of the rows of one date to the
// other columns: the answer keeps it as SQLite's ORDER BY gives it, over
// nulls, integers, reals, texts and blobs mixed in one column.
class TieOrder : public ::testing::Test {
 protected:
  // Replaces the generator's MOVEXTCONS by an untyped one, then fills it with 600 rows. Three date
  // texts and three values each of client, consumer and family give 81 combinations, about seven
  // rows apiece, so the order often rests on IDTPMOVEXT and VRMOVEXTCONS.
  void SetUp() override {
    uri_ = "sqlite:" + dir_ / "filled.sqlite";
    appserver::CreateSchema(uri_);
    appserver::ExecSql(uri_,
                       "DROP TABLE MOVEXTCONS;"
                       "CREATE TABLE MOVEXTCONS (CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, DTMOVEXTCONS, IDTPMOVEXT,"
                       " VRMOVEXTCONS);"
                       "CREATE INDEX IX_DATE ON MOVEXTCONS (DTMOVEXTCONS);"
                       "INSERT INTO CLIENTE VALUES (1, 'UM'), (2, 'DOIS');"
                       "INSERT INTO FAMILISALD VALUES (1, 'CREDITO'), (2, 'DEBITO');");
    // Mixed values, few of each, so rows tie on the first columns and
    // their order falls to the later ones.
    const char* const clients[] = {"NULL", "1", "2"};
    const char* const consumers[] = {"NULL", "10", "11"};
    const char* const families[] = {"NULL", "1", "2"};
    // 7 and '7' print alike but SQLite sorts them apart: nulls come first, then numbers, then
    // texts, then blobs.
    const char* const types[] = {"NULL", "7", "1.5", "'C'", "'D'", "'7'", "X'45'", "-3"};
    // 3 and 3.0 compare as equal, while '2.5' is a text and sorts after the numbers.
    // 9007199254740993 is 2^53 + 1, which no double holds: read as a double it equals its
    // neighbour 9007199254740992.0, but SQLite compares an integer with a real exactly, so the two
    // are ordered.
    const char* const amounts[] = {
        "NULL", "3", "3.0", "2.5", "-1", "'2.5'", "9007199254740993", "9007199254740992.0", "0.1", "-0.25"};
    // The first two are the same instant but different texts, and the column has no type, so they
    // sort as texts: the shorter one, a prefix of the other, comes first. Rows tie on the date
    // only where the text is equal.
    const char* const dates[] = {"'2008-03-05 10:00:00'", "'2008-03-05 10:00:00.000'", "'2008-03-05 10:00:01'"};
    std::string sql = "INSERT INTO MOVEXTCONS VALUES ";
    uint32_t seed = 12345;
    auto pick = [&](size_t n) {
      // A linear congruential step modulo 2^32, by unsigned wrap-around. The low bits of such a
      // generator repeat after a few steps, so the choice is taken from the upper sixteen.
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    for (int i = 0; i < 600; ++i) {
      if (i) sql += ",";
      sql += std::string("(") + clients[pick(3)] + "," + consumers[pick(3)] + "," + families[pick(3)] + "," +
             dates[pick(3)] + "," + types[pick(8)] + "," + amounts[pick(10)] + ")";
    }
    appserver::ExecSql(uri_, sql);
  }

  // Each row as "client|consumer|family|type|amount", as SQLite orders them.
  std::vector<std::string> Ordered() const {
    // The reference for the tests of this class: the order is asked of SQLite itself, on a
    // read-only connection to the same file, so the test needs no sorting rule of its own. The
    // bounds are compared as texts and take in the whole of 5 March.
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2((dir_ / "filled.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "SELECT CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS "
                                            "FROM MOVEXTCONS WHERE DTMOVEXTCONS >= '2008-03-05' AND "
                                            "DTMOVEXTCONS < '2008-03-06' ORDER BY DTMOVEXTCONS, CDCLIENTE, "
                                            "CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS",
                                            -1, &s, nullptr));
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < 5; ++c) {
        if (c) row += "|";
        // The type is asked before the value is read, because reading a column as another type may
        // convert it and SQLite then leaves its reported type undefined.
        if (sqlite3_column_type(s, c) == SQLITE_NULL) {
          row += "null";
        } else if (c == 4) {
          // Read as a double, to match the answer's Float column: 3 and 3.0 both give "3", and the
          // text '2.5' gives "2.5".
          row += Amount(sqlite3_column_double(s, c));
        } else {
          // SQLite's own text of the value; it is copied into row at once, since the pointer does
          // not outlive the next step.
          row += reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        }
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }

  static std::string Amount(double v) {
    char buf[40];
    // 17 significant digits tell any two different doubles apart; 0.1 becomes 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }

  // The same of the answer's rows.
  static std::vector<std::string> Answered(const Variant& answer) {
    EXPECT_EQ("", answer.AsArray().at(services::kAnswerFailure).AsString());
    db::TClientDataSet cds;
    cds.SetData(answer.AsArray().at(services::kAnswerPacket));
    std::vector<std::string> out;
    for (cds.First(); !cds.Eof(); cds.Next()) {
      std::string row;
      for (const char* f : {"CDCLIENTE", "CDCONSUMIDOR", "CDFAMILISALD", "IDTPMOVEXT", "VRMOVEXTCONS"}) {
        db::TField& field = cds.FieldByName(f);
        // An empty row means the first field; this holds because a client is written as its number
        // or as "null", not as an empty text.
        if (!row.empty()) row += "|";
        row += field.IsNull() ? "null" : std::string(f) == "VRMOVEXTCONS" ? Amount(field.AsFloat()) : field.AsString();
      }
      out.push_back(row);
    }
    return out;
  }

  TempDir dir_;
  std::string uri_;
};

TEST_F(TieOrder, RowsOfOneDateComeInTheOrderOfTheOtherColumnsAsSqliteGivesIt) {
  ServerProcess server({"--database", uri_});
  net::TSocketConnection c;
  Connect(c, server.Port());
  const std::vector<std::string> expected = Ordered();
  ASSERT_EQ(600u, expected.size());
  EXPECT_EQ(expected, Answered(GetCredCons(c, Day(5), Day(5))));
}

// An integer IDTPMOVEXT is written as the text SQLite makes of it, at the
// ends of the 64-bit range too; a real beside them as SQLite writes it.
TEST_F(TieOrder, IntegersOfATextColumnAreSqlitesOwnText) {
  // At 11:00 these five come after the other 600 rows and tie on all columns before IDTPMOVEXT, so
  // their order rests on that value alone.
  appserver::ExecSql(uri_,
                     "INSERT INTO MOVEXTCONS VALUES (1, 10, 1, '2008-03-05 11:00:00', 9223372036854775807, 1),"
                     " (1, 10, 1, '2008-03-05 11:00:00', -9223372036854775808, 1),"
                     " (1, 10, 1, '2008-03-05 11:00:00', 0, 1), (1, 10, 1, '2008-03-05 11:00:00', 1e300, 1),"
                     " (1, 10, 1, '2008-03-05 11:00:00', -100000, 1)");
  ServerProcess server({"--database", uri_});
  net::TSocketConnection c;
  Connect(c, server.Port());
  const std::vector<std::string> expected = Ordered();
  ASSERT_EQ(605u, expected.size());
  // Guards the expectation itself: the smallest 64-bit integer must be stored as an integer and
  // not turned into a real, which would print with an exponent.
  EXPECT_EQ(1, std::count(expected.begin(), expected.end(), "1|10|1|-9223372036854775808|1"));
  EXPECT_EQ(expected, Answered(GetCredCons(c, Day(5), Day(5))));
}

// A value the packet cannot carry among rows of one date: the failure names
// the row SQLite's order meets first, not the one stored first.
TEST_F(TieOrder, AFailureAmongRowsOfOneDateNamesTheFirstInTheirOrder) {
  // The row with client 'zz' is stored first, but a text sorts after every number, so the row with
  // client 2 comes earlier in the answer's order and is the one to be named.
  appserver::ExecSql(uri_,
                     "INSERT INTO MOVEXTCONS VALUES ('zz', 10, 1, '2008-03-05 10:00:00', 'C', 1),"
                     " (2, 'yy', 1, '2008-03-05 10:00:00', 'C', 1)");
  ServerProcess server({"--database", uri_});
  net::TSocketConnection c;
  Connect(c, server.Port());
  const std::vector<std::string> ordered = Ordered();
  // A position from 0, while the message counts rows from 1, hence at + 1 below. The match is
  // unique, as 'yy' was inserted once.
  const size_t at = std::find(ordered.begin(), ordered.end(), "2|yy|1|C|1") - ordered.begin();
  ASSERT_LT(at, ordered.size());
  const std::string failure = GetCredCons(c, Day(5), Day(5)).AsArray().at(services::kAnswerFailure).AsString();
  // CDCONSUMIDOR is absent from the codes in brackets, since it is the value that could not be
  // read as an integer.
  EXPECT_EQ("row " + std::to_string(at + 1) +
                " (CDCLIENTE 2, CDFAMILISALD 1, DTMOVEXTCONS 2008-03-05 10:00:00): CDCONSUMIDOR: not an integer",
            failure);
}

// ---- the transport, against SQLite ----------------------------------------------------

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    uri_ = "sqlite:" + dir_ / "credcons.sqlite";
    appserver::CreateSchema(uri_);
    appserver::ExecSql(uri_, kFixture);
  }
  std::unique_ptr<ServerProcess> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--database", uri_};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServerProcess>(args);
  }
  // Shows with a fresh connection that the server still answers: the fixture has two movements on
  // 5 March.
  static void ExpectServes(int port) {
    net::TSocketConnection c;
    Connect(c, port);
    EXPECT_EQ(2u, Days(GetCredCons(c, Day(5), Day(5))).size());
  }

  TempDir dir_;
  std::string uri_;
};

TEST_F(Transport, ServerNotRunningIsASocketErrorNamingHostAndPort) {
  int port = testing_support::FreePort();
  net::TSocketConnection c;
  try {
    Connect(c, port);
    ADD_FAILURE() << "connected";
  } catch (const net::ESocketError& e) {
    EXPECT_EQ("Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused", e.Message());
  }
  EXPECT_FALSE(c.Connected());
  EXPECT_THROW(c.AppServer().Call(services::kGetCredCons, {}), net::ESocketError);
}

// The id 5 comes back in the error, so a client can match it to its request even though no server
// was opened.
TEST_F(Transport, CallBeforeOpenIsAnError) {
  auto server = Start();
  RawClient raw(server->Port());
  raw.Send(Request(5, "getCredCons", {Variant::FromDate(Day(5)), Variant::FromDate(Day(5))}));
  net::Response r = raw.Read();
  EXPECT_EQ(5u, r.id);
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(net::kErrNotOpen, r.error_code);
  EXPECT_EQ("no server opened: call open with a server name first", r.error_message);
}

TEST_F(Transport, GarbageClosesOnlyThatConnection) {
  auto server = Start({"--max-request-bytes", "1024"});
  net::TSocketConnection bystander;
  Connect(bystander, server->Port());
  struct {
    const char* what;
    // Explicit lengths keep the zero bytes inside the literals. The big sizes are announced but
    // not sent: 0xdd with ff ff ff ff claims 4294967295 elements and 0xc6 with 7f ff ff ff claims
    // 2^31 - 1 bytes, so the close must not wait for them to arrive.
    std::string bytes;
  } cases[] = {
      {"a byte that starts no value", "\xc1"},
      {"an array of four billion", std::string("\xdd\xff\xff\xff\xff", 5)},
      {"a bin of 2 GiB", std::string("\x94\x00\x01\xa1m\x91\xc6\x7f\xff\xff\xff", 11)},
      {"arrays nested a hundred deep", std::string(100, '\x91')},
      {"a string, not a request", "\xa5hello"},
      {"a response sent as a request", std::string("\x94\x01\x01\xc0\xc0", 5)},
      {"a request over the byte limit", Request(1, "open", {Variant(std::string(2000, 'x'))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient raw(server->Port());
    raw.Send(c.bytes);
    EXPECT_TRUE(raw.ClosedWithin(10));
    ExpectServes(server->Port());
  }
  // Opened before the garbage and idle meanwhile, this connection shows that the others were
  // closed alone.
  EXPECT_EQ(2u, Days(GetCredCons(bystander, Day(5), Day(5))).size());
}

TEST_F(Transport, SilentOrTrickleClientIsDroppedAndHoldsUpNobody) {
  // One worker: a client that held it would stop every other call.
  auto server = Start({"--idle-timeout", "3", "--threads", "1"});
  RawClient silent(server->Port());
  RawClient trickle(server->Port());
  std::string open = Request(1, "open", {Variant(services::kExportCredConsServer)});
  // Tells the main thread when to stop calling. sent and dropped need no such care: the slow
  // thread alone writes them, and they are read after join.
  std::atomic<bool> trickling{true};
  int sent = 0;
  bool dropped = false;
  std::thread slow([&] {
    // One byte a second: the whole request would take far longer than allowed.
    for (char b : open) {
      trickle.Send(std::string(1, b));
      ++sent;
      // The wait for the close doubles as the one-second pause between bytes.
      if ((dropped = trickle.ClosedWithin(1))) break;
    }
    trickling = false;
  });
  // Meanwhile another client's calls go through, one after another.
  int calls_meanwhile = 0;
  {
    net::TSocketConnection c;
    Connect(c, server->Port());
    while (trickling && calls_meanwhile < 1000) {
      EXPECT_EQ(2u, Days(GetCredCons(c, Day(5), Day(5))).size());
      ++calls_meanwhile;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  slow.join();
  EXPECT_TRUE(dropped) << "still connected after " << sent << " bytes";
  // Dropped at the idle limit, whatever it had sent: not at once, not at the end.
  EXPECT_GE(sent, 2);
  // With about a byte a second and a limit of 3 s, roughly three or four bytes go out; the margin
  // is for slow machines. A limit restarted by each byte would let the whole request through, far
  // more than six bytes.
  EXPECT_LE(sent, 6);
  EXPECT_GE(calls_meanwhile, 10);
  EXPECT_TRUE(silent.ClosedWithin(5));
  EXPECT_NE(std::string::npos, server->Log().find("dropped: no whole request for 3 s")) << server->Log();
  ExpectServes(server->Port());
}

TEST_F(Transport, ClientsBeyondTheLimitAreRefusedClearly) {
  auto server = Start({"--max-connections", "1"});
  // Not resting (it has not opened a server yet): it keeps its place.
  auto first = std::make_unique<RawClient>(server->Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted before the second
  net::TSocketConnection second;
  try {
    Connect(second, server->Port());
    ADD_FAILURE() << "second client opened";
  } catch (const net::EServerError& e) {
    EXPECT_EQ(net::kErrServerBusy, e.Code());
    EXPECT_EQ("server busy: too many connections", e.Message());
  }
  EXPECT_FALSE(second.Connected());
  first.reset();  // its place comes free once the server sees it close
  // The server learns of the close in its own time, so the open is tried again every 50 ms for up
  // to 10 s; a refusal means that the place is still taken. If the time runs out, the call below
  // fails on an unconnected client.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!second.Connected() && std::chrono::steady_clock::now() < until) {
    try {
      Connect(second, server->Port());
    } catch (const net::EServerError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(2u, Days(GetCredCons(second, Day(5), Day(5))).size());
}

TEST_F(Transport, ConnectionIdleBetweenCallsOutlivesTheIdleTimeoutAHalfSentRequestDoesNot) {
  const std::string open = Request(1, "open", {Variant(services::kExportCredConsServer)});
  const std::string call = Request(2, services::kGetCredCons, {Variant::FromDate(Day(5)), Variant::FromDate(Day(5))});
  // --idle-timeout limits how long a request may take to arrive, and applies also before a server
  // is opened; --idle-between-calls limits the rest of an opened connection. The first case rests
  // 3 s with an idle timeout of 1 s and is kept.
  struct {
    const char* what;
    std::vector<std::string> options;
    bool opens;        // else its first call comes before any open
    std::string then;  // sent after the first answer
    bool dropped;      // within the wait below
    const char* logged;
  } cases[] = {
      {"idle between calls past --idle-timeout", {"--idle-timeout", "1"}, true, "", false, nullptr},
      {"a request begun and left",
       {"--idle-timeout", "1"},
       true,
       call.substr(0, 5),
       true,
       "dropped: no whole request for 1 s"},
      {"idle past --idle-between-calls",
       {"--idle-between-calls", "1"},
       true,
       "",
       true,
       "dropped: idle between calls for 1 s"},
      {"idle without a server opened", {"--idle-timeout", "1"}, false, "", true, "dropped: no whole request for 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = Start(c.options);
    RawClient raw(server->Port());
    // Without an open the first request is the call, which is answered with an error; the
    // connection lives on but has no server opened, the state the last case needs.
    raw.Send(c.opens ? open : call);
    EXPECT_EQ(!c.opens, raw.Read().failed);
    raw.Send(c.then);
    // Three times the limits of 1 s, so a drop has time to happen and a kept connection has time
    // to show that it is kept.
    EXPECT_EQ(c.dropped, raw.ClosedWithin(3));
    if (c.logged) {
      EXPECT_TRUE(testing_support::LogShows(*server, c.logged, 5)) << server->Log();
    }
    if (c.dropped) continue;
    raw.Send(call);  // the connection still serves
    net::Response r = raw.Read();
    EXPECT_EQ(2u, r.id);
    EXPECT_FALSE(r.failed);
  }
}

// Requests whose names are any bytes, as a careless or hostile peer sends
// them: id 1, the name a str (of fewer than 256 bytes).
std::string Str(const std::string& bytes) { return "\xd9" + std::string(1, static_cast<char>(bytes.size())) + bytes; }
// The three header bytes are an array of four, type 0 and id 1; 0x91 is an array of one argument,
// the server name.
std::string OpenNamed(const std::string& name) {
  return std::string("\x94\x00\x01", 3) + Str("open") + "\x91" + Str(name);
}
std::string CallNamed(const std::string& method) { return std::string("\x94\x00\x01", 3) + Str(method) + "\x90"; }

TEST_F(Transport, NamesThatAreNoUtf8OrNotHostedGetTheirOwnErrors) {
  struct {
    const char* what;
    std::string request;
    // A method is looked up on the server opened before, so the cases that call one open it first.
    bool opened_first;
    int code;
    std::string message;  // as the client reads it (CP1252 where it can)
  } cases[] = {
      {"open, a name that is not UTF-8", OpenNamed("ZMT\xff\xfe"), false, net::kErrBadArguments,
       "open: the server name is not valid UTF-8"},
      {"open, a name CP1252 cannot hold", OpenNamed("\xe4\xb8\xad\xe6\x96\x87"), false, net::kErrUnknownServer,
       "unknown server '\xe4\xb8\xad\xe6\x96\x87'"},
      {"a method name that is not UTF-8", CallNamed("get\xc3(Cons"), true, net::kErrUnknownMethod,
       "unknown method: its name is not valid UTF-8"},
      {"a method name in UTF-8",
       CallNamed("getCr\xc3\xa9"
                 "dito"),
       true, net::kErrUnknownMethod,
       "unknown method 'getCr\xe9"
       "dito' of ZMT07720.rdmExportCredCons"},
      {"a method name CP1252 cannot hold", CallNamed("\xe8\x8e\xb7\xe5\x8f\x96"), true, net::kErrUnknownMethod,
       "unknown method '\xe8\x8e\xb7\xe5\x8f\x96' of ZMT07720.rdmExportCredCons"},
  };
  auto server = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient raw(server->Port());
    if (c.opened_first) {
      raw.Send(Request(7, "open", {Variant(services::kExportCredConsServer)}));
      ASSERT_FALSE(raw.Read().failed);
    }
    raw.Send(c.request);
    net::Response r = raw.Read();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(c.code, r.error_code);
    // A name that CP1252 can hold arrives converted, é as the one byte E9; one that it cannot hold
    // arrives as the UTF-8 bytes that were sent.
    EXPECT_EQ(c.message, r.error_message);
    raw.Send(Request(9, "open", {Variant(services::kExportCredConsServer)}));  // and the connection goes on
    EXPECT_FALSE(raw.Read().failed);
  }
}

TEST_F(Transport, ClientTextInTheLogCannotForgeALine) {
  auto server = Start();
  // Has the look of a log line about an opened server. After a line break in a server name, it
  // would pass for an entry of its own if the break were logged as it came.
  const std::string forged = "127.0.0.1:1 opened ZMT07720.rdmExportCredCons";
  struct {
    std::string name;
    const char* logged;
  } cases[] = {
      {"x\n" + forged, "'x\\n127.0.0.1:1 opened"},
      {"y\r\x1b[2K" + forged, "'y\\r\\x1b[2K127.0.0.1:1 opened"},
      {"z\xc2\x9b"
       "2J",
       "'z\\u009b2J'"},                // a C1 control: the terminal's CSI
      {"w\xff\x1b", "'w\\xff\\x1b'"},  // no UTF-8: its bytes are shown, not the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    RawClient raw(server->Port());
    raw.Send(OpenNamed(c.name));
    EXPECT_TRUE(raw.Read().failed);
    EXPECT_NE(std::string::npos, server->Log().find(c.logged)) << server->Log();
  }
  std::string log = server->Log();
  // The text may be in the log, but behind the escaped break and not at the start of a line. The
  // next two checks want no raw escape byte and no raw C1 control anywhere.
  EXPECT_EQ(std::string::npos, log.find("\n" + forged)) << log;
  EXPECT_EQ(std::string::npos, log.find("\x1b")) << log;
  EXPECT_EQ(std::string::npos, log.find("\xc2\x9b")) << log;
}

TEST_F(Transport, OneMachineCannotTakeEveryPlace) {
  // The overall limit is left at its default, so the refusal comes from the count per address, and
  // its message names the address.
  auto server = Start({"--max-connections-per-client", "2"});
  const std::string open = Request(1, "open", {Variant(services::kExportCredConsServer)});
  // Connections that have not opened a server yet do not rest: they keep
  // their places.
  std::vector<std::unique_ptr<RawClient>> mine;
  for (int i = 0; i < 2; ++i) mine.push_back(std::make_unique<RawClient>(server->Port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted before the third
  RawClient third(server->Port());
  third.Send(open);
  net::Response r = third.Read();
  EXPECT_EQ(net::kErrServerBusy, r.error_code);
  EXPECT_EQ("server busy: too many connections from 127.0.0.1", r.error_message);
  EXPECT_TRUE(third.ClosedWithin(5));
  // On Linux the whole 127 block is loopback, so a second address can play another machine. That
  // it is served shows that the limit counts per address.
  RawClient other_machine(server->Port(), "127.0.0.2");
  other_machine.Send(open);
  EXPECT_FALSE(other_machine.Read().failed);
  mine.pop_back();  // a place of this machine comes free once the server sees it close
  bool served = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!served && std::chrono::steady_clock::now() < until) {
    RawClient again(server->Port());
    again.Send(open);
    served = !again.Read().failed;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
}

TEST_F(Transport, RefusalsPastTheSixtyFourPendingAreStillAnswered) {
  // One place in all, and a limit per address far above the 67 connections made here, so that the
  // refusals come from the overall limit.
  auto server = Start({"--max-connections", "1", "--max-connections-per-client", "1000"});
  RawClient served(server->Port());  // not resting: it keeps its place
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Clients that send nothing: each holds a refusal that waits for its request.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(std::make_unique<RawClient>(server->Port()));
  // Accepted after those: answered at once, with id 0 while no request has come.
  RawClient quiet(server->Port());
  net::Response r = quiet.Read();
  EXPECT_EQ(0u, r.id);
  EXPECT_EQ(net::kErrServerBusy, r.error_code);
  EXPECT_EQ("server busy: too many connections", r.error_message);
  EXPECT_TRUE(quiet.ClosedWithin(5));
  RawClient asking(server->Port());
  asking.Send(Request(3, "open", {Variant(services::kExportCredConsServer)}));
  r = asking.Read();
  EXPECT_TRUE(r.id == 0 || r.id == 3) << r.id;  // 3 when the request was in before the answer went
  EXPECT_EQ(net::kErrServerBusy, r.error_code);
  served.Send(Request(1, "open", {Variant(services::kExportCredConsServer)}));
  EXPECT_FALSE(served.Read().failed);
}

TEST_F(Transport, AcceptFailingInABurstIsLoggedOnceWithACount) {
  auto server = Start();
  // One call served first: the sanitizers' first look at a type needs descriptors of its own, which the
  // server will not have during the burst.
  ExpectServes(server->Port());
  // Leave the server two descriptors: the clients past them cannot be accepted.
  int open_fds = 0;
  // One entry per open descriptor of the server. The limit set below is this count plus two, so of
  // the five clients about two get in, and accept fails for the rest.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(server->Pid()) + "/fd")) {
    (void)e;
    ++open_fds;
  }
  rlimit old{}, low{};
  ASSERT_EQ(0, ::prlimit(server->Pid(), RLIMIT_NOFILE, nullptr, &old));
  // Only the soft limit is lowered: with the hard limit kept, the old value can be set again
  // without privileges.
  low = old;
  low.rlim_cur = static_cast<rlim_t>(open_fds + 2);
  ASSERT_EQ(0, ::prlimit(server->Pid(), RLIMIT_NOFILE, &low, nullptr));
  {
    std::vector<std::unique_ptr<RawClient>> clients;
    // The connects succeed although the server cannot accept them all: the kernel completes them
    // and queues them on the listening socket.
    for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<RawClient>(server->Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // accept fails every 100 ms meanwhile
    ASSERT_EQ(0, ::prlimit(server->Pid(), RLIMIT_NOFILE, &old, nullptr));
  }
  // Serves again once descriptors are free: the next retry accepts.
  std::string last_error;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // ExpectServes throws when the client cannot connect; the loop then tries again every 100 ms,
  // and the ASSERT ends the test after 10 s with the last error and the log.
  for (bool served = false; !served;) {
    try {
      ExpectServes(server->Port());
      served = true;
    } catch (const std::exception& e) {
      last_error = e.what();
      ASSERT_LT(std::chrono::steady_clock::now(), until) << last_error << "\n" << server->Log();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the burst is over: its count is written
  std::vector<std::string> lines;
  std::istringstream log(server->Log());
  for (std::string line; std::getline(log, line);)
    if (line.find("accept failed") != std::string::npos) lines.push_back(line);
  // Two lines for the many failures: the first at once and one with the count at the end. At ten
  // failures a second over 1.5 s, a line for each would give about fifteen.
  ASSERT_EQ(2u, lines.size()) << server->Log();
  EXPECT_EQ("appserver: accept failed: Too many open files", lines[0]);
  EXPECT_NE(std::string::npos, lines[1].find("accept failed: Too many open files (")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find(" more times in ")) << lines[1];
}

TEST_F(Transport, ManyClientsAtOnceGetTheirOwnAnswers) {
  auto server = Start({"--threads", "4"});
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 12; ++i) {
    // i is captured by value, as the loop changes it while the threads run; the rest is captured
    // by reference and outlives them because of the join.
    clients.emplace_back([&, i] {
      net::TSocketConnection c;
      Connect(c, server->Port());
      for (int k = 0; k < 5; ++k) {
        // Alternate periods so a mixed-up answer shows.
        bool wide = (i + k) % 2 == 0;
        // Five rows for 5 to 7 March, two for the 5th alone. A wrong count is not added, so after
        // 12 x 5 = 60 calls the total must be exactly 60.
        if (Days(GetCredCons(c, Day(5), wide ? Day(7) : Day(5))).size() == (wide ? 5u : 2u)) ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(60, good.load());
}

TEST_F(Transport, ServerKilledDuringTheCallIsASocketErrorNotAHang) {
  // Enough rows that the answer takes a while to make and to send.
  std::string big = "sqlite:" + dir_ / "big.sqlite";
  appserver::Generate(big, appserver::GenerateOptions{300000, 2008, 3});
  auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", big});
  net::TSocketConnection c;
  Connect(c, server->Port());
  pid_t pid = server->Pid();
  int hooks = 0;
  // The client runs the hook while it waits for the answer, which puts the kill in the middle of
  // the call. The counter lets the first run alone send it, as the hook may run again before the
  // loss is noticed.
  net::SetWaitHook([&] {
    if (++hooks == 1) ::kill(pid, SIGKILL);
  });
  try {
    GetCredCons(c, Day(1), Day(31));
    ADD_FAILURE() << "the call came back";
  } catch (const net::ESocketError& e) {
    EXPECT_NE(std::string::npos, e.Message().find("127.0.0.1:" + std::to_string(server->Port()))) << e.Message();
  }
  // The hook is set outside this test's objects and refers to its locals, so it is taken away
  // before they go.
  net::SetWaitHook(nullptr);
  EXPECT_GE(hooks, 1);
  EXPECT_FALSE(c.Connected());
  // A process ended by a signal is reported as 128 plus the signal's number, here 137.
  EXPECT_EQ(128 + SIGKILL, server->Stop(SIGKILL));
}

TEST_F(Transport, SigtermStopsTheServerCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto server = Start();
    net::TSocketConnection c;
    Connect(c, server->Port());  // a client still connected does not keep it up
    EXPECT_EQ(0, server->Stop(sig)) << server->Log();
  }
}

TEST_F(Transport, WithoutADatabaseItMakesTheSampleInTheUsersDataFolder) {
  DataHome data_home(dir_ / "data");
  {
    ServerProcess server({});
    net::TSocketConnection c;
    Connect(c, server.Port());
    // 400 is the size of the default sample, as in the generator's own test at the end.
    EXPECT_EQ(400u, Days(GetCredCons(c, Day(1), Day(31))).size());
  }
  EXPECT_EQ(0, ::access((dir_ / "data/desk/appserver.sqlite").c_str(), R_OK));
}

// A command line that cannot be understood ends with 2, a missing database with 1.
TEST_F(Transport, BadCommandLinesAndMissingDatabasesFailAtStart) {
  struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"--listen", "nowhere"}, 2, "--listen wants HOST:PORT"},  // and makes no default database
      {{"--database", "mysql://db/x"}, 2, "a database is sqlite:PATH or postgresql://"},
      {{"--threads", "0"}, 2, "--threads wants a number from 1"},
      {{"--idle-timeout"}, 2, "--idle-timeout needs a value"},
      {{"--bogus", "1"}, 2, "unknown option '--bogus'"},
      {{"--database", "sqlite:" + dir_ / "missing.sqlite", "--listen", "127.0.0.1:0"}, 1, "missing.sqlite"},
      {{"--database", "sqlite:" + dir_ / "missing.sqlite"},
       1,
       "there is no such file; make one with appserver --generate sqlite:"},
      {{"--check", "sqlite:" + dir_ / "missing.sqlite"}, 1, "make one with appserver --generate"},
  };
  // If a case did make a default database it would land in this folder; the last check, that the
  // folder does not exist, covers all eight cases.
  DataHome data_home(dir_ / "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv{AppServerPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string log = dir_ / "cmdline.log";
    ::unlink(log.c_str());
    EXPECT_EQ(c.code, testing_support::RunProgram(argv, log, std::chrono::seconds(20)));
    EXPECT_NE(std::string::npos, testing_support::ReadFile(log).find(c.says)) << testing_support::ReadFile(log);
  }
  EXPECT_NE(0, ::access((dir_ / "data").c_str(), F_OK));  // nothing made
}

TEST_F(Transport, GenerateReplacesTheFileWholeOrNotAtAll) {
  std::string path = dir_ / "gen/sample.sqlite";
  ::mkdir((dir_ / "gen").c_str(), 0755);
  auto generate = [&](const char* rows) {
    return testing_support::RunProgram({AppServerPath(), "--generate", "sqlite:" + path, "--rows", rows},
                                       dir_ / "generate.log", std::chrono::seconds(60));
  };
  // The names in the folder, to show that neither a good nor a failed run leaves a temporary file
  // beside the database.
  auto folder = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "gen")) names.push_back(e.path().filename());
    return names;
  };
  ASSERT_EQ(0, generate("10"));
  ::chmod(path.c_str(), 0640);
  const std::string before = testing_support::ReadFile(path);

  int code = 0;
  {
    // 64 KiB, that is 65536 bytes, is too little for 20000 rows, so the writing fails partway. The
    // block lifts the limit before the next run.
    testing_support::FileSizeLimit full_disk(64 << 10);  // the generator inherits it
    code = generate("20000");
  }
  EXPECT_EQ(1, code) << testing_support::ReadFile(dir_ / "generate.log");
  // Compared with == so that a failure does not print two binary files.
  EXPECT_TRUE(before == testing_support::ReadFile(path)) << "the former database changed";
  EXPECT_EQ(std::vector<std::string>{"sample.sqlite"}, folder());

  ASSERT_EQ(0, generate("20"));
  EXPECT_EQ(std::vector<std::string>{"sample.sqlite"}, folder());
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  // The new file takes over the mode given to the former one, 0640.
  EXPECT_EQ(0640u, st.st_mode & 0777);
  ServerProcess server({"--database", "sqlite:" + path});
  net::TSocketConnection c;
  Connect(c, server.Port());
  EXPECT_EQ(20u, Days(GetCredCons(c, Day(1), Day(31))).size());
}

// The two back ends read their values differently (text from SQLite, binary
// from PostgreSQL): the same rows must give the same packet, byte for byte.
TEST(Backends, SameRowsGiveTheSamePacket) {
  if (PgCluster::BinDir().empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed: skipped";
  TempDir dir;
  PgCluster pg;
  std::string pg_uri = pg.CreateDatabase("same"), sqlite_uri = "sqlite:" + dir / "same.sqlite";
  // Besides the sample month: times past the millisecond, on either side of
  // a half (one just before midnight), nulls, and the largest amount.
  const char* const kMore = R"SQL(
INSERT INTO MOVEXTCONS VALUES
  (1, 1, 1, '2008-03-10 10:00:00.0004', 'C', 0.01),
  (1, 1, 1, '2008-03-10 10:00:00.0005', 'C', -0.01),
  (1, 1, 1, '2008-03-10 23:59:59.9996', 'D', 999999999999.995),
  (1, 1, 1, '2008-03-11 00:00:00.0015', NULL, NULL);
)SQL";
  ServerProcess* servers[2];
  std::unique_ptr<ServerProcess> keep[2];
  int k = 0;
  for (const std::string& uri : {sqlite_uri, pg_uri}) {
    appserver::Generate(uri, appserver::GenerateOptions{});
    appserver::ExecSql(uri, kMore);
    keep[k] = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", uri});
    servers[k] = keep[k].get();
    ++k;
  }
  net::TSocketConnection a, b;
  Connect(a, servers[0]->Port());
  Connect(b, servers[1]->Port());
  for (auto [from, to] : {std::pair{Day(1), Day(31)}, std::pair{Day(10), Day(10)}, std::pair{Day(11), Day(11)}}) {
    Variant pa = GetCredCons(a, from, to), pb = GetCredCons(b, from, to);
    EXPECT_EQ("", pa.AsArray().at(0).AsString());
    // Compares the whole answers, failure text and packet bytes. 10 and 11 March are asked alone
    // because the extra rows lie there.
    EXPECT_TRUE(pa == pb) << "period " << When(from) << " .. " << When(to);
  }
  auto has = [](const std::vector<std::string>& days, const char* when) {
    return std::find(days.begin(), days.end(), when) != days.end();
  };
  // Cut to the millisecond, never rounded up: each stays in the day it was
  // selected for.
  std::vector<std::string> tenth = Days(GetCredCons(b, Day(10), Day(10)));
  // The times .0004 and .0005 are both cut to .000; rounding would move the second to .001. In the
  // same way .9996 stays at .999 instead of passing into 11 March, and .0015 gives .001.
  EXPECT_EQ(2, std::count(tenth.begin(), tenth.end(), "2008-03-10 10:00:00.000"));
  EXPECT_TRUE(has(tenth, "2008-03-10 23:59:59.999"));
  EXPECT_TRUE(has(Days(GetCredCons(b, Day(11), Day(11))), "2008-03-11 00:00:00.001"));
}

// A period of several days is read in slices of time at once: its answer
// must be the rows of its days read one day at a time, in the same order,
// rows on a slice's edge and ties there included; a failure in a later
// slice names the row by its place in the whole answer.
TEST(Backends, APeriodReadInSlicesIsItsDaysReadOneByOne) {
  if (PgCluster::BinDir().empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed: skipped";
  PgCluster pg;
  std::string uri = pg.CreateDatabase("slices");
  appserver::Generate(uri, appserver::GenerateOptions{20000, 2008, 3});
  // Ties on the edges of days and of hours (a period of two days is cut
  // into parts of days), and just before them.
  appserver::ExecSql(uri, R"SQL(
INSERT INTO MOVEXTCONS VALUES
  (3, 1, 2, '2008-03-02 00:00:00', 'D', 2), (1, 2, 1, '2008-03-02 00:00:00', 'C', 1),
  (1, 1, 1, '2008-03-02 00:00:00', 'C', 1), (1, 1, 1, '2008-03-01 23:59:59.999999', 'C', 1),
  (2, 1, 1, '2008-03-05 06:00:00', 'C', 1), (1, 1, 1, '2008-03-05 06:00:00', 'D', 1),
  (1, 1, 1, '2008-03-05 05:59:59.9999', 'C', 1), (1, 1, 1, '2008-03-05 12:00:00', 'C', 1),
  (1, 1, 1, '2008-03-06 00:00:00', 'C', 1), (1, 1, 1, '2008-03-06 00:00:00', 'C', 0.5),
  (1, 1, 1, '2008-03-31 23:59:59.999', 'C', 1);
)SQL");
  auto store = appserver::OpenStore(uri, appserver::StoreLimits{});
  auto rows_of = [](const std::string& packet) {
    // An empty packet is just the header, whose last four bytes are the row count, high byte
    // first. The same place is read in the packet given: 00 00 4e 20 is 20000.
    const std::string head = db::PacketWriter(services::CreditMovementFields()).Finish();
    uint32_t n = 0;
    for (size_t i = head.size() - 4; i < head.size(); ++i) n = (n << 8) | static_cast<unsigned char>(packet[i]);
    return n;
  };
  // The packet of the days first .. last, read one day at a time.
  auto by_days = [&](int first, int last) {
    std::vector<std::string> days;
    // Each day is fetched by a call of its own; these packets are the measure for the longer
    // periods.
    for (int d = first; d <= last; ++d) days.push_back(appserver::Joined(store->Fetch({Day(d), Day(d)})));
    std::vector<std::string_view> views(days.begin(), days.end());
    std::string out = db::JoinedPacketHeader(services::CreditMovementFields(), views);
    const size_t head = out.size();
    // The joined header carries the total count and is as long as the header of a single day, so
    // cutting that length off a day leaves just its rows.
    for (const std::string& d : days) out += d.substr(head);
    return out;
  };
  const std::string month = by_days(1, 31);
  ASSERT_GT(rows_of(month), 20000u);
  EXPECT_TRUE(month == appserver::Joined(store->Fetch({Day(1), Day(31)})));
  // Two days are cut within the day, so the rows tied at 06:00 on the 5th and at the midnight that
  // opens the 6th may lie on an edge.
  EXPECT_TRUE(by_days(5, 6) == appserver::Joined(store->Fetch({Day(5), Day(6)})));
  // The other eleven months have no rows, so the whole year must give the packet of March, byte
  // for byte.
  EXPECT_TRUE(month == appserver::Joined(store->Fetch({EncodeDate(2008, 1, 1), EncodeDate(2008, 12, 31)})));

  // Added after the comparisons, because from here on a period with 20 March in it fails.
  appserver::ExecSql(uri, R"SQL(
INSERT INTO CLIENTE VALUES (999999, '中文');
INSERT INTO MOVEXTCONS VALUES (999999, 1, 1, '2008-03-20 10:00:00', 'C', 1);
)SQL");
  auto failure = [&](int first, int last) {
    try {
      store->Fetch({Day(first), Day(last)});
    } catch (const appserver::EUnconvertible& e) {
      return e.Message();
    }
    return std::string("no failure");
  };
  const std::string day = failure(20, 20);
  ASSERT_EQ(0u, day.find("row ")) << day;
  // The message starts "row N (", so the number begins at position 4 and stoul stops at the space
  // after it.
  const size_t in_day = std::stoul(day.substr(4));
  // The number within the day is moved by the rows of the 19 days before: if those were 12000 and
  // the day said row 40, the month must say row 12040. The rest of the message stays the same.
  const std::string expected = "row " + std::to_string(rows_of(by_days(1, 19)) + in_day) + day.substr(day.find(' ', 4));
  EXPECT_EQ(expected, failure(1, 31));
  EXPECT_NE(std::string::npos, expected.find("(CDCLIENTE 999999, ")) << expected;
}

TEST_F(Transport, GeneratedSampleIsDeterministicAndCoversTheMonth) {
  std::string a = "sqlite:" + dir_ / "a.sqlite", b = "sqlite:" + dir_ / "b.sqlite";
  // The same options twice, in two files read by two servers: equal packets mean that nothing
  // random or tied to the moment shows in the sample.
  appserver::Generate(a, appserver::GenerateOptions{});
  appserver::Generate(b, appserver::GenerateOptions{});
  auto server_a = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", a});
  auto server_b = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", b});
  net::TSocketConnection ca, cb;
  Connect(ca, server_a->Port());
  Connect(cb, server_b->Port());
  Variant pa = GetCredCons(ca, Day(1), Day(31)), pb = GetCredCons(cb, Day(1), Day(31));
  EXPECT_EQ(pa, pb);
  std::vector<std::string> days = Days(pa);
  ASSERT_EQ(400u, days.size());
  // The sample has a movement on the first and on the last millisecond of the month, so a period
  // cut short at either end would lose a row.
  EXPECT_EQ("2008-03-01 00:00:00.000", days.front());
  EXPECT_EQ("2008-03-31 23:59:59.999", days.back());
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
}

}  // namespace
