// What the export screen relies on from the application server: the name it
// publishes its remote data module under, the call, the columns of the
// answer, and the shape of the answer that CheckResultServ unpacks.
#pragma once

namespace services {

/// The remote data module the screen's connection binds with `open`; the
/// server's side of it is appserver::CredConsModule
/// (appserver/credcons_module.h).
inline constexpr const char* kExportCredConsServer = "ZMT07720.rdmExportCredCons";

/// getCredCons(start, end): two variant dates by value. The answer is a
/// two-element array [failure, packet]: failure is "" when the call worked,
/// else the server's text; packet is a Bytes variant holding the data packet
/// of the movements whose calendar day lies from the start day to the end
/// day (both whole, in either order), ordered by DTMOVEXTCONS.
inline constexpr const char* kGetCredCons = "getCredCons";
inline constexpr int kAnswerFailure = 0;
inline constexpr int kAnswerPacket = 1;

/// The ten columns of a credit movement row, in the order the server sends
/// them. The screen reads them by name.
inline constexpr const char* kCDCLIENTE = "CDCLIENTE";
inline constexpr const char* kNMFANTCLIE = "NMFANTCLIE";
inline constexpr const char* kCDCONSUMIDOR = "CDCONSUMIDOR";
inline constexpr const char* kCDIDCONSUMID = "CDIDCONSUMID";
inline constexpr const char* kNMCONSUMIDOR = "NMCONSUMIDOR";
inline constexpr const char* kCDFAMILISALD = "CDFAMILISALD";
inline constexpr const char* kNMFAMILISALD = "NMFAMILISALD";
inline constexpr const char* kDTMOVEXTCONS = "DTMOVEXTCONS";
inline constexpr const char* kIDTPMOVEXT = "IDTPMOVEXT";
inline constexpr const char* kVRMOVEXTCONS = "VRMOVEXTCONS";

/// The columns' positions in a row (and in kCreditColumns).
enum CreditColumn : int {
  kColCDCLIENTE,
  kColNMFANTCLIE,
  kColCDCONSUMIDOR,
  kColCDIDCONSUMID,
  kColNMCONSUMIDOR,
  kColCDFAMILISALD,
  kColNMFAMILISALD,
  kColDTMOVEXTCONS,
  kColIDTPMOVEXT,
  kColVRMOVEXTCONS,
  kCreditColumnCount
};

inline constexpr const char* kCreditColumns[kCreditColumnCount] = {
    kCDCLIENTE,    kNMFANTCLIE,   kCDCONSUMIDOR, kCDIDCONSUMID, kNMCONSUMIDOR,
    kCDFAMILISALD, kNMFAMILISALD, kDTMOVEXTCONS, kIDTPMOVEXT,   kVRMOVEXTCONS};

/// The bytes no text of a movement may hold: the daily credit file's field
/// separator and line ends. A line with one could not be split into its ten
/// fields again, so the export refuses an answer with such a row, and
/// appserver --check lists them.
inline constexpr const char kTextSeparators[] = ";\r\n";

}  // namespace services
