// The answer of getCredCons against both back ends, through real processes:
// the appserver binary on a loopback port, a database made by the test, and
// the client's TSocketConnection and TClientDataSet reading the answers.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appserver/credcons_fixture.h"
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
#include "testing/pg_cluster.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace {

using credcons_fixture::Day;
using credcons_fixture::Days;
using credcons_fixture::kFixture;
using credcons_fixture::When;
using db::Variant;
using rtl::EncodeDate;
using testing_support::AppServerPath;
using testing_support::Connect;
using testing_support::GetCredCons;
using testing_support::PgCluster;
using testing_support::RawClient;
using testing_support::Request;
using testing_support::ServerProcess;
using testing_support::TempDir;

// ---- the answer, against both back ends -----------------------------------------

class CredCons : public ::testing::TestWithParam<std::string> {
 protected:
  // The schema and the fixture are written before the server process starts, because an sqlite:
  // URI must name a file that exists. Without PostgreSQL binaries the URI comes back empty and the
  // skip returns here, so the test body does not run and server_ stays null.
  void SetUp() override {
    uri_ = testing_support::FreshDatabase(GetParam(), pg_, "credcons", dir_ / "credcons.sqlite");
    if (uri_.empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed: skipped";
    appserver::CreateSchema(uri_);
    appserver::ExecSql(uri_, kFixture);
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", uri_, "--threads", "4"});
    Connect(conn_, server_->Port());
  }

  // Members are destroyed in the reverse of this order: the connection first, then the server
  // process, then the cluster and last the folder. Nothing is taken away while something declared
  // after it may still use it.
  TempDir dir_;
  std::unique_ptr<PgCluster> pg_;
  std::string uri_;
  std::unique_ptr<ServerProcess> server_;
  net::TSocketConnection conn_;
};

// The parameter doubles as the test's name suffix, so a failure reads as .../sqlite or
// .../postgresql.
INSTANTIATE_TEST_SUITE_P(Backends, CredCons, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(CredCons, PeriodRowsComeInOrderWithTheirValuesAndTypes) {
  Variant answer = GetCredCons(conn_, Day(5), Day(7));
  const auto& parts = answer.AsArray();
  // An answer is a pair: the failure text, empty on success, then the packet. These are ASSERTs
  // because the lines after them index the parts and load the packet.
  ASSERT_EQ(2u, parts.size());
  ASSERT_EQ("", parts[0].AsString());
  ASSERT_EQ(Variant::Type::kBytes, parts[1].type());
  db::TClientDataSet cds;
  cds.SetData(parts[1]);

  using FT = db::FieldType;
  // In the packet's own field order: the loop below compares by position, so a field that moved
  // fails as well as one whose type changed.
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
    int64_t client;
    // A literal is broken after a hex escape when the next letter is itself a hex digit: in CR\xC9
    // followed by DITO the D would otherwise be taken into the escape.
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
  // Checked before the walk, since the loop below steps the cursor once for each expected row and
  // never looks for the end of the data.
  ASSERT_EQ(std::size(want), cds.RecordCount());
  // Null and the empty string are told apart: a null pointer asks for IsNull(), while any text,
  // even an empty one, asks for a field that is not null.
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
    // Compared without a tolerance on purpose. -2.675 and 1.005 have no exact binary form, so the
    // amount must arrive as the very double that the literal in the table gives; a trip through a
    // shorter text or a narrower type would show here.
    EXPECT_EQ(r.amount, cds.FieldByName("VRMOVEXTCONS").AsFloat());
    cds.Next();
  }
}

// Movements of one date by the thousand, and of one second by the few, with
// nulls, texts that sort apart by case and length and amounts of both
// signs in every other column: the rows come as the database's own ORDER BY
// gives them, across the batches of rows and the pieces of the period.
TEST_P(CredCons, RowsOfOneDateComeAsTheDatabaseOrdersThem) {
  // The suite runs for both back ends, but the expected order below is asked from PostgreSQL
  // itself, so the SQLite run has nothing to compare with.
  if (GetParam() != "postgresql") GTEST_SKIP() << "the order of PostgreSQL's ORDER BY";
  // Up to g = 24000 there are 3 days times 4 hours, 12 date-times of 2000 rows each. Above that, g
  // / 3 is an integer division, so up to three neighbours share a time: g = 24003 to 24005 all
  // give 8001 * 1.5 s = 12001.5 s after 06:00, which is 09:20:01.5. Amounts are eighths from -62.5
  // to 62.375, exact in binary and short in decimal, so both sides print them alike.
  appserver::ExecSql(uri_, R"SQL(
INSERT INTO MOVEXTCONS SELECT
  CASE WHEN g % 17 = 0 THEN NULL ELSE g % 3 - 1 END, CASE WHEN g % 13 = 0 THEN NULL ELSE g % 4 END,
  CASE WHEN g % 11 = 0 THEN NULL ELSE g % 2 END,
  CASE WHEN g <= 24000 THEN timestamp '2008-03-10' + (g % 3) * interval '1 day' + (g % 4) * interval '1 hour'
       ELSE timestamp '2008-03-12 06:00:00' + (g / 3) * interval '1.5 second' END,
  CASE WHEN g % 7 = 0 THEN NULL ELSE (ARRAY['C', 'D', 'c', 'Ca', '', 'D '])[1 + g % 6] END,
  CASE WHEN g % 19 = 0 THEN NULL ELSE ((g * 37) % 1000 - 500) / 8.0 END
FROM generate_series(1, 27000) g;
)SQL");
  std::vector<std::string> want;
  {
    // Straight to the database, past the server under test. concat_ws leaves out null arguments,
    // so each column that may be null is turned into the word null first; otherwise the columns
    // after it would shift. Rows that tie on all six sort columns give the same text, so their
    // order among themselves cannot fail the comparison.
    PGconn* pg = PQconnectdb(uri_.c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(pg)) << PQerrorMessage(pg);
    PGresult* r =
        PQexec(pg,
               "SELECT concat_ws('|', coalesce(CDCLIENTE::text, 'null'), coalesce(CDCONSUMIDOR::text, "
               "'null'), coalesce(CDFAMILISALD::text, 'null'), to_char(DTMOVEXTCONS, "
               "'YYYY-MM-DD HH24:MI:SS.MS'), coalesce(IDTPMOVEXT, 'null'), coalesce(VRMOVEXTCONS::float8::text, "
               "'null')) FROM MOVEXTCONS WHERE DTMOVEXTCONS >= '2008-03-10' AND DTMOVEXTCONS < '2008-03-14' "
               "ORDER BY DTMOVEXTCONS, CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, IDTPMOVEXT, VRMOVEXTCONS");
    ASSERT_EQ(PGRES_TUPLES_OK, PQresultStatus(r)) << PQerrorMessage(pg);
    for (int i = 0; i < PQntuples(r); ++i) want.push_back(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(pg);
  }
  db::TClientDataSet cds;
  // The 10th to the 13th as whole days is the same range as the query's half-open one, from
  // 2008-03-10 up to but not including 2008-03-14.
  cds.SetData(GetCredCons(conn_, Day(10), Day(13)).AsArray().at(1));
  std::vector<std::string> got;
  // Spells a null as the query does, which keeps it apart from the empty IDTPMOVEXT that some of
  // the rows hold.
  auto text = [&](const char* field) {
    db::TField& f = cds.FieldByName(field);
    return f.IsNull() ? std::string("null") : f.AsString();
  };
  for (cds.First(); !cds.Eof(); cds.Next()) {
    // The buffer starts out as the word null and is overwritten only when there is an amount.
    // Fifteen significant digits are ample for eighths below 100: -62.375 prints as just that, as
    // float8::text prints it.
    char amount[32] = "null";
    if (!cds.FieldByName("VRMOVEXTCONS").IsNull())
      std::snprintf(amount, sizeof amount, "%.15g", cds.FieldByName("VRMOVEXTCONS").AsFloat());
    got.push_back(text("CDCLIENTE") + "|" + text("CDCONSUMIDOR") + "|" + text("CDFAMILISALD") + "|" +
                  When(cds.FieldByName("DTMOVEXTCONS").AsDateTime()) + "|" + text("IDTPMOVEXT") + "|" + amount);
  }
  ASSERT_EQ(want.size(), got.size());
  // Stops at the first row that differs: one misplaced row would shift those after it and report
  // thousands of lines.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i], got[i]) << "row " << i + 1;
}

// Each case lists the exact date-times expected. Day(5, 9) to Day(7, 1) still takes in the
// movement at midnight of the 5th and the one at 23:59:59.999 on the 7th, so the time of an
// argument must be dropped before the range is built. The movements at the last millisecond of the
// 4th and the first instant of the 8th pin both edges: neither may show up in a neighbouring day.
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

TEST_P(CredCons, TextCp1252CannotHoldIsAFailureNamingTheRow) {
  // The same movement is asked for twice. Alone on the 20th it is row 1; in the month it follows
  // one movement on the 4th, five from the 5th to the 7th and one on the 8th, so it is row 8. The
  // number counts rows of the whole answer, not of the piece that met the bad text.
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
    // This failure travels inside an ordinary answer, as its first part, and not as a server
    // error. The message must give the row's keys, the column and the code point, and the packet
    // part must be null so that no partial data can be taken for a full period.
    const std::string& failure = parts[0].AsString();
    EXPECT_NE(std::string::npos, failure.find(c.row)) << failure;
    EXPECT_NE(std::string::npos, failure.find("NMCONSUMIDOR")) << failure;
    EXPECT_NE(std::string::npos, failure.find("U+4E2D")) << failure;
    EXPECT_TRUE(parts[1].IsNull());
  }
  EXPECT_TRUE(conn_.Connected());
  EXPECT_EQ(1u, Days(GetCredCons(conn_, Day(8), Day(8))).size());  // and the next call works
  // The keys go to the client that asked; the server's log must not repeat them.
  EXPECT_EQ(std::string::npos, server_->Log().find("CDCONSUMIDOR 30")) << "row values in the log";
}

TEST_P(CredCons, ProtocolErrorsAreServerErrorsWithClearMessages) {
  // Code and message are both compared in full, so rewording a message in the server means
  // changing it here too. Arguments are numbered from 1 in the messages.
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
      // Reached only when the call returned normally; without it a call that wrongly succeeds
      // would pass the case unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const net::EServerError& e) {
      EXPECT_EQ(c.code, e.Code());
      EXPECT_EQ(c.message, e.Message());
    }
    EXPECT_TRUE(conn_.Connected());  // an error answer keeps the connection
  }
  // After all the refused calls the same connection must still give the five movements of the 5th
  // to the 7th.
  EXPECT_EQ(5u, Days(GetCredCons(conn_, Day(5), Day(7))).size());
}

// getCredCons with two timestamps given as seconds and nanoseconds since
// 1970, in the 96-bit form that holds any of them, valid or not.
std::string TimestampCall(uint32_t id, std::pair<int64_t, uint32_t> from, std::pair<int64_t, uint32_t> to) {
  // A MessagePack timestamp 96: an extension of 12 bytes and type -1, with four bytes of
  // nanoseconds and then eight of seconds, both with the highest byte first.
  auto timestamp = [](std::pair<int64_t, uint32_t> t) {
    std::string b("\xc7\x0c\xff", 3);
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(t.second >> shift));
    // Going through uint64_t keeps the two's complement bits of a negative number of seconds, so
    // dates before 1970 are sent correctly.
    for (int shift = 56; shift >= 0; shift -= 8)
      b.push_back(static_cast<char>(static_cast<uint64_t>(t.first) >> shift));
    return b;
  };
  // The request is an array of four: message type 0, the id, the method name and its arguments.
  // The length is passed explicitly because the literal holds a zero byte, at which a plain
  // conversion to std::string would stop.
  std::string out("\x94\x00", 2);
  // Holds for ids up to 127, the range of a one-byte positive integer; the caller counts up from 2
  // by one per case.
  out.push_back(static_cast<char>(id));  // a positive fixint
  // The first byte announces a string of 11 bytes, the length of getCredCons, and the byte after
  // the name an array of two. A different method name needs a different first byte.
  out +=
      "\xab"
      "getCredCons\x92" +
      timestamp(from) + timestamp(to);
  return out;
}

TEST_P(CredCons, TimestampsAtTheEdgesOfTheCalendar) {
  // Deleting the consumer leaves its movement in place with a null name. Otherwise the case over
  // the whole calendar would end in the failure for unconvertible text instead of rows.
  appserver::ExecSql(uri_,
                     "DELETE FROM CONSUMIDOR WHERE CDCLIENTE = 3;"  // its name CP1252 cannot hold
                     "INSERT INTO MOVEXTCONS VALUES (1, 10, 1, '0001-01-01 00:00:00', 'C', 1),"
                     " (1, 10, 1, '9999-12-31 23:59:59.9999', 'C', 2)");
  // The valid range is half open, from kFirst up to but not including kAfter. The cases stand on
  // both sides of each end: kFirst - 1 and kAfter are refused, while kFirst and the last
  // nanosecond of kAfter - 1 are answered.
  constexpr int64_t kFirst = -62135596800LL, kAfter = 253402300800LL;  // 0001-01-01, 10000-01-01
  const std::string kNoDate = "is no date of the years 1 to 9999";
  struct {
    const char* what;
    std::pair<int64_t, uint32_t> from, to;
    std::string error;  // code 4, or "" and these rows
    // Used only when error is empty. The whole calendar gives 10 rows: the fixture's 8 movements
    // and the 2 inserted above. The one stored at 23:59:59.9999 must read .999, since rounding it
    // up would land in year 10000.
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
  // Raw bytes rather than TSocketConnection, because several of these timestamps are no date at
  // all and could not be made from a date Variant.
  RawClient raw(server_->Port());
  // The open takes request id 1 on this connection, so the cases number theirs from 2.
  raw.Send(Request(1, "open", {Variant(services::kExportCredConsServer)}));
  ASSERT_FALSE(raw.Read().failed);
  uint32_t id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw.Send(TimestampCall(id, c.from, c.to));
    net::Response r = raw.Read();  // an answer each time: the connection stays
    // The id moves on whether or not the case expects an error, which keeps it in step with the
    // next request and shows that each answer belongs to its own call.
    EXPECT_EQ(id++, r.id);
    if (!c.error.empty()) {
      EXPECT_TRUE(r.failed);
      EXPECT_EQ(net::kErrBadArguments, r.error_code);
      EXPECT_EQ(c.error, r.error_message);
      continue;
    }
    ASSERT_FALSE(r.failed) << r.error_message;
    std::vector<std::string> days = Days(r.result);
    // An ASSERT, because front() and back() below need at least one row.
    ASSERT_EQ(c.rows, days.size());
    EXPECT_EQ(c.first, days.front());
    EXPECT_EQ(c.last, days.back());
  }
}

// A movement whose date no period selects would be missing from every
// export: while there is one, every period is refused, and --check lists it.
TEST_P(CredCons, MovementsNoPeriodSelectsAreListedAndRefuseEveryPeriod) {
  // Each list holds five movements that fail in different ways. For SQLite: a date without leading
  // zeros, a number, a null, the year 10000 and a blob. For PostgreSQL: a null, both infinities,
  // the year 10000 and a year BC. They differ in CDCONSUMIDOR, 1 to 5, so that the listing can be
  // checked row by row.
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
  // The 5th has two good movements and the month has more, yet both periods must be refused, with
  // the same count of 5 whatever range was asked for.
  for (auto [from, to] : {std::pair{Day(5), Day(5)}, std::pair{Day(1), Day(31)}}) {
    Variant answer = GetCredCons(conn_, from, to);
    const std::string& failure = answer.AsArray().at(services::kAnswerFailure).AsString();
    // Found at position 0: the failure text has to begin with the count.
    EXPECT_EQ(0u, failure.find("5 movements have a DTMOVEXTCONS that cannot be placed in a day")) << failure;
    EXPECT_NE(std::string::npos, failure.find("appserver --check lists them")) << failure;
    EXPECT_TRUE(answer.AsArray().at(services::kAnswerPacket).IsNull());
  }
  std::string log = dir_ / "check.log";
  // --check ends with exit code 1 when it has something to list and 0 when it finds nothing, as
  // the last run in this test shows. The time limit keeps a hanging program from holding up the
  // suite.
  EXPECT_EQ(1, testing_support::RunProgram({AppServerPath(), "--check", uri_}, log, std::chrono::seconds(30)));
  std::string listed = testing_support::ReadFile(log);
  for (int consumer = 1; consumer <= 5; ++consumer)
    EXPECT_NE(std::string::npos, listed.find("(CDCLIENTE 7, CDCONSUMIDOR " + std::to_string(consumer) +
                                             ", CDFAMILISALD 1): DTMOVEXTCONS "))
        << listed;
  // The database's name is in the listing, and a temporary folder's name may hold any letters.
  for (size_t at; (at = listed.find(uri_)) != std::string::npos;) listed.erase(at, uri_.size());
  // One list serves both back ends: the first two values were stored only in SQLite, the last two
  // only in PostgreSQL, and 10000 in both. The listing may say what is wrong with a date but not
  // repeat it.
  for (const char* value : {"2008-3-5", "2454530", "10000", "infinity", "BC"})
    EXPECT_EQ(std::string::npos, listed.find(value)) << "a value in the listing: " << value;
  {
    // A second server on the same database, while the first keeps running: the count has to be in
    // its log without any client having asked for a period. It is gone at the end of this block.
    ServerProcess restarted({"--database", uri_});
    EXPECT_NE(std::string::npos, restarted.Log().find("5 movements have a DTMOVEXTCONS that cannot be placed in a day"))
        << restarted.Log();
  }
  // Mended: served again, without a restart.
  appserver::ExecSql(uri_, "DELETE FROM MOVEXTCONS WHERE CDCLIENTE = 7");
  // Asked through the connection opened in SetUp, so this is the server that refused the same day
  // above.
  EXPECT_EQ(2u, Days(GetCredCons(conn_, Day(5), Day(5))).size());
  // What is left for --check: the fixture's consumer whose name CP1252 cannot hold.
  log = dir_ / "check-mended.log";
  EXPECT_EQ(1, testing_support::RunProgram({AppServerPath(), "--check", uri_}, log, std::chrono::seconds(30)));
  listed = testing_support::ReadFile(log);
  EXPECT_NE(std::string::npos, listed.find("(CDCLIENTE 3, CDCONSUMIDOR 30, CDFAMILISALD 1, DTMOVEXTCONS 2008-03-20 "
                                           "10:00:00"))
      << listed;
  EXPECT_EQ(std::string::npos, listed.find("CDCLIENTE 7")) << listed;
  // With the consumer gone the movement stays and its name becomes null, which the packet can
  // carry, so the next check has nothing left to report.
  appserver::ExecSql(uri_, "DELETE FROM CONSUMIDOR WHERE CDCLIENTE = 3");
  log = dir_ / "check-clean.log";
  EXPECT_EQ(0, testing_support::RunProgram({AppServerPath(), "--check", uri_}, log, std::chrono::seconds(30)));
  EXPECT_NE(std::string::npos, testing_support::ReadFile(log).find("nothing found")) << testing_support::ReadFile(log);
}

// The names are joined as the file holds them at the call, whatever calls
// came before: a name another program changed shows at the next call.
TEST_P(CredCons, NamesChangedByAnotherProgramShowAtTheNextCall) {
  // Flattens the day into one list, three names for each row. The 5th has two movements, so the
  // list has six entries.
  auto names = [&] {
    Variant answer = GetCredCons(conn_, Day(5), Day(5));
    db::TClientDataSet cds;
    cds.SetData(answer.AsArray().at(services::kAnswerPacket));
    std::vector<std::string> out;
    for (cds.First(); !cds.Eof(); cds.Next())
      for (const char* f : {"NMFANTCLIE", "NMCONSUMIDOR", "NMFAMILISALD"}) out.push_back(cds.FieldByName(f).AsString());
    return out;
  };
  // The client, consumer and family of the movement at 00:00, then those of the one at
  // 12:30:15.250.
  const std::vector<std::string> before = {"PADARIA S\xC3O JOS\xC9",
                                           "JOS\xC9 D\x92\xC1VILA",
                                           "CR\xC9"
                                           "DITO",
                                           "CAF\xC9 \x80URO",
                                           "A\xC7\xDA"
                                           "CAR \x96 DOCE",
                                           "D\xC9"
                                           "BITO"};
  // This first call matters as much as the second: it gives the server the chance to keep the
  // names, and a kept copy would then show up as stale below.
  EXPECT_EQ(before, names());
  appserver::ExecSql(uri_,
                     "UPDATE CLIENTE SET NMFANTCLIE = 'PADARIA NOVA' WHERE CDCLIENTE = 1;"
                     "UPDATE CONSUMIDOR SET NMCONSUMIDOR = 'ANA' WHERE CDCONSUMIDOR = 20;"
                     "UPDATE FAMILISALD SET NMFAMILISALD = 'DEBITO' WHERE CDFAMILISALD = 2");
  // Each update touches a different table, and three of the six entries change: the first row's
  // client and the second row's consumer and family. The others must stay as they were.
  const std::vector<std::string> after = {"PADARIA NOVA",
                                          "JOS\xC9 D\x92\xC1VILA",
                                          "CR\xC9"
                                          "DITO",
                                          "CAF\xC9 \x80URO",
                                          "ANA",
                                          "DEBITO"};
  EXPECT_EQ(after, names());
}

TEST_P(CredCons, UnknownServerNameFailsTheOpen) {
  net::TSocketConnection other;
  try {
    // The server name is the third argument; the other tests leave it out and get the helper's
    // default.
    Connect(other, server_->Port(), "ZMT07720.rdmNada");
    ADD_FAILURE() << "opened";
  } catch (const net::EServerError& e) {
    EXPECT_EQ(net::kErrUnknownServer, e.Code());
    EXPECT_EQ("unknown server 'ZMT07720.rdmNada'", e.Message());
  }
  EXPECT_FALSE(other.Connected());
}

// The two back ends read their values differently (text from SQLite, binary
// from PostgreSQL): the same rows must give the same packet, byte for byte.
TEST(Backends, SameRowsGiveTheSamePacket) {
  // A plain TEST does not go through the fixture's SetUp, so it makes its own check for the
  // PostgreSQL binaries.
  if (PgCluster::BinDir().empty()) GTEST_SKIP() << "no PostgreSQL server binaries installed: skipped";
  TempDir dir;
  PgCluster pg;
  // The / binds before the +, so the path inside the folder is built first and the scheme is put
  // in front of it.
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
  // Owns the two processes until the end of the test; servers holds plain pointers to the same
  // objects, index 0 for SQLite and 1 for PostgreSQL, following the order of the loop below.
  std::unique_ptr<ServerProcess> keep[2];
  int k = 0;
  for (const std::string& uri : {sqlite_uri, pg_uri}) {
    // Both databases are filled by the same generator with the same options. The comparison rests
    // on that giving equal rows on both sides.
    appserver::Generate(uri, appserver::GenerateOptions{});
    appserver::ExecSql(uri, kMore);
    keep[k] = std::make_unique<ServerProcess>(std::vector<std::string>{"--database", uri});
    servers[k] = keep[k].get();
    ++k;
  }
  net::TSocketConnection a, b;
  Connect(a, servers[0]->Port());
  Connect(b, servers[1]->Port());
  // The month takes in everything; the 10th and the 11th are asked for alone because the added
  // times lie on either side of the midnight between them.
  for (auto [from, to] : {std::pair{Day(1), Day(31)}, std::pair{Day(10), Day(10)}, std::pair{Day(11), Day(11)}}) {
    Variant pa = GetCredCons(a, from, to), pb = GetCredCons(b, from, to);
    EXPECT_EQ("", pa.AsArray().at(0).AsString());
    // Compares the whole answers, failure text and packet together. EXPECT_TRUE keeps the binary
    // contents out of the message when they differ.
    EXPECT_TRUE(pa == pb) << "period " << When(from) << " .. " << When(to);
  }
  auto has = [](const std::vector<std::string>& days, const char* when) {
    return std::find(days.begin(), days.end(), when) != days.end();
  };
  // Cut to the millisecond, never rounded up: each stays in the day it was
  // selected for.
  std::vector<std::string> tenth = Days(GetCredCons(b, Day(10), Day(10)));
  // The movements at .0004 and .0005 both become .000; rounding would have sent the second to .001
  // and left a count of 1.
  EXPECT_EQ(2, std::count(tenth.begin(), tenth.end(), "2008-03-10 10:00:00.000"));
  // 23:59:59.9996 rounded to the millisecond would be midnight of the 11th, outside the day that
  // selected it.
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
  // Opened in this process, with no server or socket between, so that the joined packets can be
  // compared directly.
  auto store = appserver::OpenStore(uri, appserver::StoreLimits{});
  // The same with the pieces of each day read from one statement (on
  // PostgreSQL, once a day has been seen: after its first call).
  appserver::StoreLimits by_statement_of_day;
  // One byte instead of the default 16 MiB: a day with any movement passes it, so the Fetch of the
  // 1st below is enough to bring the store to reading by day.
  by_statement_of_day.day_statement_bytes = 1;
  auto grouped = appserver::OpenStore(uri, by_statement_of_day);
  grouped->Fetch({Day(1), Day(1)});
  // Reads the row count from a packet. A writer given no rows yields just the header, whose length
  // tells where the count ends: it is the header's last four bytes, highest first. For example 00
  // 00 4E 2B reads as 20011.
  auto rows_of = [](const std::string& packet) {
    const std::string head = db::PacketWriter(services::CreditMovementFields()).Finish();
    uint32_t n = 0;
    for (size_t i = head.size() - 4; i < head.size(); ++i) n = (n << 8) | static_cast<unsigned char>(packet[i]);
    return n;
  };
  // The packet of the days first .. last, read one day at a time.
  auto by_days = [&](int first, int last) {
    std::vector<std::string> days;
    for (int d = first; d <= last; ++d) days.push_back(appserver::Joined(store->Fetch({Day(d), Day(d)})));
    // Made once all the days are in: a string_view taken inside the loop could be left dangling
    // when push_back moves the strings.
    std::vector<std::string_view> views(days.begin(), days.end());
    // Builds the reference for the store's own joining: one header for all the days, then the rows
    // of each in order. Cutting the same number of bytes from each day relies on a day's header
    // being as long as the joined one.
    std::string out = db::JoinedPacketHeader(services::CreditMovementFields(), views);
    const size_t head = out.size();
    for (const std::string& d : days) out += d.substr(head);
    return out;
  };
  const std::string month = by_days(1, 31);
  // Makes sure the comparisons below are made on a month full of rows; two empty packets would be
  // equal as well.
  ASSERT_GT(rows_of(month), 20000u);
  EXPECT_TRUE(month == appserver::Joined(store->Fetch({Day(1), Day(31)})));
  EXPECT_TRUE(by_days(5, 6) == appserver::Joined(store->Fetch({Day(5), Day(6)})));
  // The other eleven months have no movements, so a year has to give the very packet of March:
  // slices without rows must add nothing and must not disturb the order.
  EXPECT_TRUE(month == appserver::Joined(store->Fetch({EncodeDate(2008, 1, 1), EncodeDate(2008, 12, 31)})));
  EXPECT_TRUE(month == appserver::Joined(grouped->Fetch({Day(1), Day(31)})));
  EXPECT_TRUE(by_days(5, 6) == appserver::Joined(grouped->Fetch({Day(5), Day(6)})));

  appserver::ExecSql(uri, R"SQL(
INSERT INTO CLIENTE VALUES (999999, '中文');
INSERT INTO MOVEXTCONS VALUES (999999, 1, 1, '2008-03-20 10:00:00', 'C', 1);
)SQL");
  // Returns the failure's text for a period, from the given store or, when that is null, from the
  // first one. It catches EUnconvertible alone, so a failure of the database still ends the test
  // as an error.
  auto failure = [&](int first, int last, appserver::CredConsStore* from = nullptr) {
    try {
      (from ? from : store.get())->Fetch({Day(first), Day(last)});
    } catch (const appserver::EUnconvertible& e) {
      return e.Message();
    }
    return std::string("no failure");
  };
  const std::string day = failure(20, 20);
  // The parsing below counts on this prefix of four characters; on the text for no failure, stoul
  // would throw.
  ASSERT_EQ(0u, day.find("row ")) << day;
  // stoul stops at the space after the number, so only the row's place within the 20th is read.
  const size_t in_day = std::stoul(day.substr(4));
  // Moves the row number from the day to the month by adding the rows of the 1st to the 19th and
  // keeps the rest of the text. If the day said row 12 and 5000 rows came before it, the month
  // must say row 5012. Stopping at the 19th also keeps by_days clear of the bad name.
  const std::string expected = "row " + std::to_string(rows_of(by_days(1, 19)) + in_day) + day.substr(day.find(' ', 4));
  EXPECT_EQ(expected, failure(1, 31));
  // The store that shares a statement among a day's pieces must count the rows in the same way.
  EXPECT_EQ(expected, failure(1, 31, grouped.get()));
  EXPECT_NE(std::string::npos, expected.find("(CDCLIENTE 999999, ")) << expected;
}

}  // namespace
