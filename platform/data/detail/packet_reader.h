// Reads data packet bytes in place: checks them whole once, and decodes a
// row when the dataset moves to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/detail/storage.h"
#include "data/variant.h"

namespace db {

/// Checks the bytes of `packet` (a Bytes or String variant) whole and fills
/// `out` (fresh) with its fields, its row count and where its rows start,
/// keeping the variant. Raises EDatabaseError naming what is wrong and where
/// for anything that is not a well-formed packet: bad MessagePack,
/// truncation, trailing bytes, fields that are not [name, type] pairs, an
/// unknown type, a row of the wrong length, a value of the wrong type for its
/// column, nesting deeper than a row, counts beyond what the bytes can hold.
void ScanPacket(const Variant& packet, TClientDataSet::Storage& out);

/// The parts of a packet that arrives in pieces (PacketStream): the fields
/// value [[name, type], ...] alone, checked as ScanPacket checks it, into
/// `out` (fresh); then, piece by piece, the rows in bytes[at, bytes.size()),
/// whole rows only, added to out's rows and marks (their offsets are
/// bytes'). Raise EDatabaseError as ScanPacket does, a row numbered in the
/// whole packet.
void ScanFieldsValue(std::string_view value, TClientDataSet::Storage& out);
void ScanMoreRows(std::string_view bytes, size_t at, TClientDataSet::Storage& out);

/// Decodes the row that starts at offset `at` of a packet that ScanPacket
/// accepted into one cell, length and null bit per field (see
/// detail::CurrentRow; the bits in words of 64); returns where the next row
/// starts.
size_t DecodeRow(const TClientDataSet::Storage& st, size_t at, uint64_t* cells, uint32_t* lengths, uint64_t* nulls);

}  // namespace db
