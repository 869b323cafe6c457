#include "appserver/store.h"

#include <algorithm>
#include <thread>

#include "appserver/uri.h"
#include "services/appserver_contract.h"

namespace appserver {

std::vector<db::FieldDef> CreditFields() {
  using db::FieldType;
  using namespace services;
  return {{kCDCLIENTE, FieldType::kInteger},   {kNMFANTCLIE, FieldType::kString},
          {kCDCONSUMIDOR, FieldType::kInteger}, {kCDIDCONSUMID, FieldType::kString},
          {kNMCONSUMIDOR, FieldType::kString},  {kCDFAMILISALD, FieldType::kInteger},
          {kNMFAMILISALD, FieldType::kString},  {kDTMOVEXTCONS, FieldType::kDateTime},
          {kIDTPMOVEXT, FieldType::kString},    {kVRMOVEXTCONS, FieldType::kFloat}};
}

bool IsSqliteUri(std::string_view uri) { return uri.substr(0, 7) == "sqlite:"; }

bool IsPostgresUri(std::string_view uri) {
  return uri.substr(0, 13) == "postgresql://" || uri.substr(0, 11) == "postgres://";
}

std::string SqlitePath(std::string_view uri) { return std::string(uri.substr(7)); }

std::string RedactUri(std::string_view uri) {
  size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  size_t start = scheme + 3;
  size_t at = uri.find('@', start);
  size_t slash = uri.find('/', start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at))
    return std::string(uri);
  size_t colon = uri.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(uri);
  return std::string(uri.substr(0, colon + 1)) + "***" + std::string(uri.substr(at));
}

std::unique_ptr<CredConsStore> OpenStore(const std::string& uri) {
  if (IsSqliteUri(uri)) {
    int scanners = static_cast<int>(std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
    return OpenSqliteStore(SqlitePath(uri), scanners);
  }
  if (IsPostgresUri(uri)) return OpenPostgresStore(uri);
  throw db::EDatabaseError("database '" + RedactUri(uri) +
                           "': expected sqlite:PATH or postgresql://...");
}

}  // namespace appserver
