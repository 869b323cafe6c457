// The consistency helpers the screens share.
#pragma once

#include <string>

#include "clientpkg/export.h"
#include "data/variant.h"
#include "rtl/exceptions.h"

/// An answer of the application server that is not of the shape the call
/// expects; the message says what the answer is instead.
class CLIENTPKG_API EServerAnswer : public rtl::Exception {
 public:
  using Exception::Exception;
  ~EServerAnswer() override;
};

/// True for "" and for the Text of a date edit left blank ("//", "  /  /    "):
/// nothing but blanks and date separators. False for anything typed.
CLIENTPKG_API bool EmptyString(const std::string& text);

/// Shows `text` once in an error box; with `abort` then raises rtl::EAbort,
/// which ends the operator's action silently.
CLIENTPKG_API void MensErro(const std::string& text, bool abort);

/// Unpacks an application server answer [failure, packet]: a failure text
/// other than "" raises rtl::Exception with the server's text, or with the
/// failure worded in the operator's language when the answer carries its
/// code as a third element [code, [values...]] (or, with
/// `raise_failure` false, gives an empty variant); an answer of any other
/// shape raises EServerAnswer saying what is wrong. Returns the packet, the
/// Bytes variant at index 1 + `packet_offset`.
CLIENTPKG_API db::Variant CheckResultServ(const db::Variant& answer, bool raise_failure, int packet_offset);
