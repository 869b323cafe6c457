// The three small tables of a call (clients, consumers, balance families),
// read once and joined to the movements in memory: both stores do this, as
// a lookup per row in the database is what makes the join slow.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appserver {

// A name of one of the small tables, converted once per call; a text that
// CP1252 cannot hold fails only when a movement of the period uses it.
struct Name {
  bool null = true;
  std::string cp1252;
  std::string error;
};

struct Consumer {
  Name id;
  Name name;
};

// Open addressing over (a, b) keys: the per-row lookups stay in a few cache
// lines instead of chasing a node per entry.
class KeyIndex {
 public:
  void Build(const std::vector<std::pair<int64_t, int64_t>>& keys) {
    size_t cap = 16;
    while (cap < keys.size() * 2) cap <<= 1;
    slots_.assign(cap, Slot{0, 0, -1});
    mask_ = cap - 1;
    for (size_t i = 0; i < keys.size(); ++i) {
      size_t h = Hash(keys[i].first, keys[i].second) & mask_;
      while (slots_[h].index >= 0 && !(slots_[h].a == keys[i].first && slots_[h].b == keys[i].second))
        h = (h + 1) & mask_;
      slots_[h] = Slot{keys[i].first, keys[i].second, static_cast<int32_t>(i)};
    }
  }
  // Brings the slot where (a, b) would be on its way into the cache.
  void Prefetch(int64_t a, int64_t b) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Hash(a, b) & mask_]);
  }
  /// `each(a, b, index)` for every key, in no order.
  template <class Each>
  void ForEach(Each&& each) const {
    for (const Slot& s : slots_)
      if (s.index >= 0) each(s.a, s.b, s.index);
  }
  int32_t Find(int64_t a, int64_t b) const {
    if (slots_.empty()) return -1;
    for (size_t h = Hash(a, b) & mask_;; h = (h + 1) & mask_) {
      const Slot& s = slots_[h];
      if (s.index < 0) return -1;
      if (s.a == a && s.b == b) return s.index;
    }
  }

 private:
  struct Slot {
    int64_t a, b;
    int32_t index;
  };
  static size_t Hash(int64_t a, int64_t b) {
    uint64_t z = static_cast<uint64_t>(a) * 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(b);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(z ^ (z >> 31));
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// The three small tables of one call, read-only once loaded.
struct Names {
  std::vector<Name> clients, families;
  std::vector<Consumer> consumers;
  KeyIndex client_index, family_index, consumer_index;
};

// Builds the three small tables of a call as both stores read them, a row
// at a time, and their indexes once every row is in.
class NamesBuilder {
 public:
  explicit NamesBuilder(Names& n) : n_(n) {}
  void AddClient(int64_t client, Name name) {
    clients_.emplace_back(client, 0);
    n_.clients.push_back(std::move(name));
  }
  void AddFamily(int64_t family, Name name) {
    families_.emplace_back(family, 0);
    n_.families.push_back(std::move(name));
  }
  // Consumers in order, made apart: keys[k] is consumers[k]'s.
  void AddConsumers(const std::vector<std::pair<int64_t, int64_t>>& keys, std::vector<Consumer> consumers) {
    if (n_.consumers.empty()) {
      n_.consumers = std::move(consumers);
    } else {
      n_.consumers.insert(n_.consumers.end(), std::make_move_iterator(consumers.begin()),
                          std::make_move_iterator(consumers.end()));
    }
    consumers_.insert(consumers_.end(), keys.begin(), keys.end());
  }
  void AddConsumer(int64_t client, int64_t consumer, Name id, Name name) {
    consumers_.emplace_back(client, consumer);
    n_.consumers.push_back(Consumer{std::move(id), std::move(name)});
  }
  void Build() {
    n_.client_index.Build(clients_);
    n_.family_index.Build(families_);
    n_.consumer_index.Build(consumers_);
  }

 private:
  Names& n_;
  std::vector<std::pair<int64_t, int64_t>> clients_, families_, consumers_;
};

// The movement's keys (nullopt: NULL).
struct MovementKeys {
  std::optional<int64_t> client, consumer, family;
};

/// How messages name a movement: by its keys and its date, "(CDCLIENTE 1,
/// CDCONSUMIDOR 10, CDFAMILISALD 2, DTMOVEXTCONS 2008-03-05 10:00:00)". The
/// column `failed` is left out: its value is what could not be read.
inline std::string DescribeMovement(const MovementKeys& k, std::string_view when, std::string_view failed = {}) {
  std::string out;
  auto add = [&](std::string_view column, const std::string& text) {
    if (column == failed) return;
    out += out.empty() ? "(" : ", ";
    out.append(column).append(" ").append(text);
  };
  auto key = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  add("CDCLIENTE", key(k.client));
  add("CDCONSUMIDOR", key(k.consumer));
  add("CDFAMILISALD", key(k.family));
  add("DTMOVEXTCONS", std::string(when));
  return out + ")";
}

// Writes the first seven columns of the movement's row from its keys and the
// names joined: client, its name, consumer, its identifier and name, family,
// its name. A name that CP1252 cannot hold goes to `fail(column, why)`,
// which raises.
template <class Writer, class Fail>
void AddJoinedColumns(Writer& out, const Names& names, const MovementKeys& k, Fail&& fail) {
  static const Name kMissing;
  static const Consumer kNoConsumer;
  const int32_t ci = k.client ? names.client_index.Find(*k.client, 0) : -1;
  const int32_t si = k.client && k.consumer ? names.consumer_index.Find(*k.client, *k.consumer) : -1;
  const int32_t fi = k.family ? names.family_index.Find(*k.family, 0) : -1;
  const Consumer& cons = si < 0 ? kNoConsumer : names.consumers[si];
  auto add_key = [&](const std::optional<int64_t>& v) { v ? out.AddInteger(*v) : out.AddNull(); };
  auto add_name = [&](const Name& n, const char* column) {
    if (!n.error.empty()) fail(column, n.error);
    n.null ? out.AddNull() : out.AddString(n.cp1252);
  };
  add_key(k.client);
  add_name(ci < 0 ? kMissing : names.clients[ci], "NMFANTCLIE");
  add_key(k.consumer);
  add_name(cons.id, "CDIDCONSUMID");
  add_name(cons.name, "NMCONSUMIDOR");
  add_key(k.family);
  add_name(fi < 0 ? kMissing : names.families[fi], "NMFAMILISALD");
}

// Writes a movement's ten packet columns into `out` (PacketWriter's Add*
// calls), in the packet's order: the seven joined (AddJoinedColumns), then
// DTMOVEXTCONS, IDTPMOVEXT and VRMOVEXTCONS as the store's own `when`,
// `kind` and `amount` write them from its values (each called with `out`).
// A value the packet cannot carry goes to `fail(column, why)`.
template <class Writer, class Fail, class When, class Kind, class Amount>
void AddMovementColumns(Writer& out, const Names& names, const MovementKeys& k, Fail&& fail, When&& when, Kind&& kind,
                        Amount&& amount) {
  AddJoinedColumns(out, names, k, fail);
  when(out);
  kind(out);
  amount(out);
}

}  // namespace appserver
