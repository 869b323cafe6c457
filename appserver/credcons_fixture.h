// What the application server's tests through real processes share: the
// movements of a few days that both back ends are filled with, and how a
// test reads the dates of an answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/clientdataset.h"
#include "data/variant.h"
#include "rtl/datetime.h"
#include "services/appserver_contract.h"

namespace credcons_fixture {

using rtl::EncodeDate;
using rtl::EncodeTime;

// Stored as UTF-8; the client must see CP1252. Rows around 5-7 March 2008
// test the whole-day rule on both ends; 20 March holds a name CP1252 cannot
// hold.
inline const char* const kFixture = R"SQL(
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

inline std::string When(rtl::TDateTime v) {
  rtl::DateTimeParts p = rtl::DecodeDateTime(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                p.second, p.msec);
  return buf;
}

inline rtl::TDateTime Day(int d, int h = 0, int m = 0) { return EncodeDate(2008, 3, d) + EncodeTime(h, m, 0, 0); }

// The rows of an answer; fails the test on a failure answer.
inline size_t Rows(const db::Variant& answer) {
  const auto& parts = answer.AsArray();
  EXPECT_EQ("", parts.at(services::kAnswerFailure).AsString());
  db::TClientDataSet cds;
  cds.SetData(parts.at(services::kAnswerPacket));
  return static_cast<size_t>(cds.RecordCount());
}

// The DTMOVEXTCONS of every row, in order; fails the test on a failure answer.
inline std::vector<std::string> Days(const db::Variant& answer) {
  const auto& parts = answer.AsArray();
  EXPECT_EQ("", parts.at(services::kAnswerFailure).AsString());
  db::TClientDataSet cds;
  cds.SetData(parts.at(services::kAnswerPacket));
  std::vector<std::string> out;
  for (cds.First(); !cds.Eof(); cds.Next()) out.push_back(When(cds.FieldByName("DTMOVEXTCONS").AsDateTime()));
  return out;
}

}  // namespace credcons_fixture
