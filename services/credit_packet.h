// The credit movement columns with the packet types the application server
// sends them in: what its stores write, and what tests and benchmarks build
// packets with to stand in for it.
#pragma once

#include <vector>

#include "data/packet.h"
#include "services/appserver_contract.h"

namespace services {

inline std::vector<db::FieldDef> CreditMovementFields() {
  using db::FieldType;
  return {{kCDCLIENTE, FieldType::kInteger},    {kNMFANTCLIE, FieldType::kString},
          {kCDCONSUMIDOR, FieldType::kInteger}, {kCDIDCONSUMID, FieldType::kString},
          {kNMCONSUMIDOR, FieldType::kString},  {kCDFAMILISALD, FieldType::kInteger},
          {kNMFAMILISALD, FieldType::kString},  {kDTMOVEXTCONS, FieldType::kDateTime},
          {kIDTPMOVEXT, FieldType::kString},    {kVRMOVEXTCONS, FieldType::kFloat}};
}

}  // namespace services
