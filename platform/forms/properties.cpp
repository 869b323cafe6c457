/*
 * Looks up properties and events along a chain of tables, from a class to its bases, and writes a
 * component tree as text. The dump takes the merged names, looks each one up again from the most
 * derived table and asks its getter for a string. The Show functions produce those strings, in
 * UTF-8 and with the escapes a definition uses.
 */
#include "forms/properties.h"

#include <algorithm>

#include "forms/controls.h"
#include "forms/object.h"
#include "rtl/cp1252.h"

namespace forms {

// The base is kept as a bare pointer and must outlive this table, as the static tables of the
// Properties methods do.
PropertyTable::PropertyTable(const PropertyTable* base, std::vector<Property> properties, std::vector<Event> events)
    : base_(base), properties_(std::move(properties)), events_(std::move(events)) {}

const PropertyTable::Property* PropertyTable::FindProperty(std::string_view name) const {
  // The nearest table is searched first, so a class's entry hides its base's entry of the same
  // name.
  for (const PropertyTable* t = this; t; t = t->base_)
    for (const Property& p : t->properties_)
      if (p.name == name) return &p;
  return nullptr;
}

const PropertyTable::Event* PropertyTable::FindEvent(std::string_view name) const {
  for (const PropertyTable* t = this; t; t = t->base_)
    for (const Event& e : t->events_)
      if (e.name == name) return &e;
  return nullptr;
}

namespace {

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, hence the sort before it. A name that a class
  // redefines over its base is thus listed once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::vector<std::string> PropertyTable::PropertyNames() const {
  std::vector<std::string> names;
  for (const PropertyTable* t = this; t; t = t->base_)
    for (const Property& p : t->properties_) names.push_back(p.name);
  return Sorted(std::move(names));
}

std::vector<std::string> PropertyTable::EventNames() const {
  std::vector<std::string> names;
  for (const PropertyTable* t = this; t; t = t->base_)
    for (const Event& e : t->events_) names.push_back(e.name);
  return Sorted(std::move(names));
}

namespace props {

std::string ShowBool(bool v) { return v ? "True" : "False"; }

std::string ShowInt(int v) { return std::to_string(v); }

std::string ShowString(const std::string& cp1252) {
  std::string out = "\"";
  // Escaping after the conversion is sound because the bytes of a multibyte UTF-8 character are
  // all above the ASCII range and match none of the cases.
  for (char c : rtl::Cp1252ToUtf8(cp1252)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string ShowStringList(const std::vector<std::string>& cp1252) {
  std::vector<std::string> items;
  size_t length = 0;
  for (const std::string& s : cp1252) {
    items.push_back(ShowString(s));
    // The two extra bytes count the separator. Items ab and cd take 4 bytes each with their
    // quotes, so the length is 12 and the list stays on one line.
    length += items.back().size() + 2;
  }
  // A short list on one line, a long one an item a line.
  const bool one_line = length <= 80;
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (!one_line) out += "\n  ";
    out += items[i];
    if (i + 1 < items.size()) out += one_line ? ", " : ",";
  }
  return out + "]";
}

std::string ShowColor(TColor c) {
  std::string name = ColorToName(c);
  // ColorToName gives a dollar sign and hex digits for a colour without a name; that form is
  // replaced by the decimal number, so $00000102 shows as 258.
  return name.empty() || name[0] == '$' ? std::to_string(c) : name;
}

std::string ShowFont(const TFont& f) {
  std::string style;
  const char* const styles[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
  // The enum value indexes the array, so the names must keep the order of TFontStyle.
  for (int s = fsBold; s <= fsStrikeOut; ++s)
    if (f.Style.Contains(static_cast<TFontStyle>(s))) style += (style.empty() ? "" : ", ") + std::string(styles[s]);
  // A charset without a name below stays a number.
  std::string charset = std::to_string(f.Charset);
  if (f.Charset == ANSI_CHARSET) charset = "ANSI_CHARSET";
  if (f.Charset == DEFAULT_CHARSET) charset = "DEFAULT_CHARSET";
  if (f.Charset == SYMBOL_CHARSET) charset = "SYMBOL_CHARSET";
  if (f.Charset == OEM_CHARSET) charset = "OEM_CHARSET";
  return "{ Name: " + ShowString(f.Name) + "  Height: " + std::to_string(f.Height) + "  Style: [" + style +
         "]  Color: " + ShowColor(f.Color) + "  Charset: " + charset + " }";
}

std::string ShowPicture(const TBitmap& b) {
  if (b.Empty()) return "[]";
  return "<" + std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " picture>";
}

}  // namespace props

namespace {

// A value of several lines goes on under its property, indented as deep.
std::string Indented(const std::string& value, const std::string& indent) {
  std::string out;
  for (char c : value) {
    out += c;
    // The items of a long list already start with two spaces, so under a property they end up four
    // deep.
    if (c == '\n') out += indent;
  }
  return out;
}

void Dump(const TComponent& c, std::string& out) {
  out += c.ClassName() + " " + (c.Name().empty() ? std::string("(no name)") : rtl::Cp1252ToUtf8(c.Name())) + "\n";
  std::vector<std::pair<std::string, std::string>> lines;
  // Only a control can have a parent, which may differ from the owner that the recursion follows.
  if (auto* control = dynamic_cast<const TControl*>(&c); control && control->Parent())
    lines.emplace_back("Parent", props::ShowString(control->Parent()->Name()));
  const PropertyTable& table = c.Properties();
  for (const std::string& name : table.PropertyNames()) {
    // Not null, since the name came from this same table.
    const PropertyTable::Property* p = table.FindProperty(name);
    // A property without a getter, such as an ignored one, is left out.
    if (p->get) lines.emplace_back(name, Indented(p->get(c), "  "));
  }
  auto& mutable_c = const_cast<TComponent&>(c);  // events are reached through the component
  for (const std::string& name : table.EventNames()) {
    const TEvent& e = table.FindEvent(name)->of(mutable_c);
    // An event with no handler name is left out.
    if (!e.handler_name.empty()) lines.emplace_back(name, props::ShowString(e.handler_name));
  }
  // Parent, properties and events are sorted together, so the output does not depend on the order
  // of the tables.
  std::sort(lines.begin(), lines.end());
  for (const auto& [name, value] : lines) out += "  " + name + ": " + value + "\n";
  // Owned components follow as blocks of their own, not indented, each before its own children.
  for (size_t i = 0; i < c.ComponentCount(); ++i) Dump(*c.Components(i), out);
}

}  // namespace

std::string DumpComponents(const TComponent& root) {
  std::string out;
  Dump(root, out);
  return out;
}

}  // namespace forms
