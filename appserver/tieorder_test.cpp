// The order of the rows of one date on a SQLite database other software
// filled, through the real appserver binary on a loopback port.
#include <gtest/gtest.h>
#include <sqlite3.h>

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
#include "data/clientdataset.h"
#include "net/socketconnection.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"
#include "services/credit_packet.h"
#include "testing/rpc_client.h"
#include "testing/server_process.h"

namespace {

using credcons_fixture::Day;
using db::Variant;
using testing_support::Connect;
using testing_support::GetCredCons;
using testing_support::ServerProcess;
using testing_support::TempDir;

// ---- the order of the rows of one date, on a database other software filled ---------

// A table without declared types keeps each value as it was given, and an
// index on the date alone leaves the order of the rows of one date to the
// other columns: the answer keeps it as SQLite's ORDER BY gives it, over
// nulls, integers, reals, texts and blobs mixed in one column.
class TieOrder : public ::testing::Test {
 protected:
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
    const char* const types[] = {"NULL", "7", "1.5", "'C'", "'D'", "'7'", "X'45'", "-3"};
    const char* const amounts[] = {
        "NULL", "3", "3.0", "2.5", "-1", "'2.5'", "9007199254740993", "9007199254740992.0", "0.1", "-0.25"};
    const char* const dates[] = {"'2008-03-05 10:00:00'", "'2008-03-05 10:00:00.000'", "'2008-03-05 10:00:01'"};
    std::string sql = "INSERT INTO MOVEXTCONS VALUES ";
    uint32_t seed = 12345;
    auto pick = [&](size_t n) {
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
        if (sqlite3_column_type(s, c) == SQLITE_NULL) {
          row += "null";
        } else if (c == 4) {
          row += Amount(sqlite3_column_double(s, c));
        } else {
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
  EXPECT_EQ(1, std::count(expected.begin(), expected.end(), "1|10|1|-9223372036854775808|1"));
  EXPECT_EQ(expected, Answered(GetCredCons(c, Day(5), Day(5))));
}

// A value the packet cannot carry among rows of one date: the failure names
// the row SQLite's order meets first, not the one stored first.
TEST_F(TieOrder, AFailureAmongRowsOfOneDateNamesTheFirstInTheirOrder) {
  appserver::ExecSql(uri_,
                     "INSERT INTO MOVEXTCONS VALUES ('zz', 10, 1, '2008-03-05 10:00:00', 'C', 1),"
                     " (2, 'yy', 1, '2008-03-05 10:00:00', 'C', 1)");
  ServerProcess server({"--database", uri_});
  net::TSocketConnection c;
  Connect(c, server.Port());
  const std::vector<std::string> ordered = Ordered();
  const size_t at = std::find(ordered.begin(), ordered.end(), "2|yy|1|C|1") - ordered.begin();
  ASSERT_LT(at, ordered.size());
  const std::string failure = GetCredCons(c, Day(5), Day(5)).AsArray().at(services::kAnswerFailure).AsString();
  EXPECT_EQ("row " + std::to_string(at + 1) +
                " (CDCLIENTE 2, CDFAMILISALD 1, DTMOVEXTCONS 2008-03-05 10:00:00): CDCONSUMIDOR: not an integer",
            failure);
}

// A column the table compares in another way than by its bytes (NOCASE):
// the answer still keeps SQLite's order of the rows of one date, and a
// failure names the first of them in that order.
TEST_F(TieOrder, AColumnOfAnotherCollationKeepsSqlitesOrder) {
  appserver::ExecSql(uri_,
                     "CREATE TABLE M2 (CDCLIENTE, CDCONSUMIDOR, CDFAMILISALD, DTMOVEXTCONS,"
                     " IDTPMOVEXT COLLATE NOCASE, VRMOVEXTCONS);"
                     "INSERT INTO M2 SELECT * FROM MOVEXTCONS; DROP TABLE MOVEXTCONS;"
                     "ALTER TABLE M2 RENAME TO MOVEXTCONS; CREATE INDEX IX_DATE ON MOVEXTCONS (DTMOVEXTCONS);"
                     "INSERT INTO MOVEXTCONS VALUES (1, 10, 1, '2008-03-05 10:00:00', 'c', 1),"
                     " (1, 10, 1, '2008-03-05 10:00:00', 'D', 5), (1, 10, 1, '2008-03-05 10:00:00', 'C', 0)");
  ServerProcess server({"--database", uri_});
  net::TSocketConnection c;
  Connect(c, server.Port());
  const std::vector<std::string> expected = Ordered();
  ASSERT_EQ(603u, expected.size());
  // By its bytes 'D' would come before 'c'.
  ASSERT_LT(std::find(expected.begin(), expected.end(), "1|10|1|c|1"),
            std::find(expected.begin(), expected.end(), "1|10|1|D|5"));
  EXPECT_EQ(expected, Answered(GetCredCons(c, Day(5), Day(5))));

  appserver::ExecSql(uri_,
                     "INSERT INTO MOVEXTCONS VALUES ('zz', 10, 1, '2008-03-05 10:00:00', 'C', 1),"
                     " (2, 'yy', 1, '2008-03-05 10:00:00', 'C', 1)");
  const std::vector<std::string> ordered = Ordered();
  const size_t at = std::find(ordered.begin(), ordered.end(), "2|yy|1|C|1") - ordered.begin();
  ASSERT_LT(at, ordered.size());
  EXPECT_EQ("row " + std::to_string(at + 1) +
                " (CDCLIENTE 2, CDFAMILISALD 1, DTMOVEXTCONS 2008-03-05 10:00:00): CDCONSUMIDOR: not an integer",
            GetCredCons(c, Day(5), Day(5)).AsArray().at(services::kAnswerFailure).AsString());
}

}  // namespace
