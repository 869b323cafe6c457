#include "forms/definition.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "forms/detail/apply.h"
#include "forms/form.h"
#include "rtl/cp1252.h"

namespace forms {

EDefinitionError::~EDefinitionError() = default;
EPropertyError::~EPropertyError() = default;

// --- values -----------------------------------------------------------------

std::string DefValue::Describe() const {
  switch (kind) {
    case Kind::kString: return "a string";
    case Kind::kNumber: return "the number " + std::to_string(number);
    case Kind::kIdent: return "the identifier " + text;
    case Kind::kList: return "a list";
    case Kind::kObject: return "an object";
  }
  return "a value";
}

const std::string& DefValue::AsString() const {
  if (kind != Kind::kString) throw EPropertyError("expected a string, got " + Describe());
  return text;
}

int DefValue::AsInt() const {
  if (kind != Kind::kNumber) throw EPropertyError("expected a number, got " + Describe());
  return static_cast<int>(number);
}

bool DefValue::AsBool() const {
  if (kind == Kind::kIdent && text == "True") return true;
  if (kind == Kind::kIdent && text == "False") return false;
  throw EPropertyError("expected True or False, got " + Describe());
}

const std::string& DefValue::AsIdent() const {
  if (kind != Kind::kIdent) throw EPropertyError("expected an identifier, got " + Describe());
  return text;
}

std::vector<std::string> DefValue::AsStringList() const {
  if (kind != Kind::kList) throw EPropertyError("expected a list of strings, got " + Describe());
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.AsString());
  return out;
}

TColor DefValue::AsColor() const {
  if (kind == Kind::kNumber) return static_cast<TColor>(number);
  TColor c;
  if (kind == Kind::kIdent && ColorFromName(text, c)) return c;
  throw EPropertyError("expected a colour, got " + Describe());
}

std::vector<int> DefValue::AsIntList(size_t count) const {
  if (kind != Kind::kList || items.size() != count)
    throw EPropertyError("expected a list of " + std::to_string(count) + " numbers, got " +
                         Describe());
  std::vector<int> out;
  for (const auto& item : items) out.push_back(item.AsInt());
  return out;
}

int DefValue::AsEnum(std::initializer_list<const char*> names) const {
  if (kind == Kind::kIdent) {
    int i = 0;
    for (const char* n : names) {
      if (text == n) return i;
      ++i;
    }
  }
  std::string want;
  for (const char* n : names) want += (want.empty() ? "" : ", ") + std::string(n);
  throw EPropertyError("expected one of " + want + ", got " + Describe());
}

// --- registries -------------------------------------------------------------

namespace {

struct Registered {
  std::string file;
  std::string text;
};

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Registered>& Definitions() {
  static std::map<std::string, Registered> defs;
  return defs;
}
std::map<std::string, ComponentFactory>& Factories() {
  static std::map<std::string, ComponentFactory> f;
  return f;
}

}  // namespace

void RegisterFormDefinition(const char* class_name, const char* file_name, const char* text,
                            size_t size) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Definitions()[class_name] = Registered{file_name, std::string(text, size)};
}

bool HasFormDefinition(const std::string& class_name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Definitions().count(class_name) != 0;
}

void RegisterComponentClass(const std::string& class_name, ComponentFactory factory) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Factories()[class_name] = std::move(factory);
}

namespace {

// --- parser -----------------------------------------------------------------

struct Prop {
  std::string name;
  DefValue value;
  int line;
};

struct Node {
  bool create = false;  // "@Class { ... }" makes a component; "name { ... }" changes one
  std::string ident;    // the class, or the name of the component changed
  int line = 0;
  std::vector<Prop> props;
  std::vector<Node> children;
  const Prop* Find(const std::string& name) const {
    for (const auto& p : props)
      if (p.name == name) return &p;
    return nullptr;
  }
};

struct Definition {
  std::string file;
  std::string class_name, base;
  Node root;
};

class Parser {
 public:
  Parser(const std::string& file, const std::string& text) : file_(file), text_(text) {}

  Definition Parse() {
    Definition def;
    def.file = file_;
    Expect('@');
    def.class_name = Ident("a class name");
    def.root.line = line_;
    SkipSpace();
    if (Peek() == ':') {
      ++pos_;
      def.base = Ident("a base class name");
    }
    Block(def.root);
    SkipSpace();
    if (pos_ < text_.size()) Fail("text after the end of the definition");
    return def;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw EDefinitionError(file_ + ":" + std::to_string(line_) + ": " + what);
  }

  // Blocks and values nest a few levels in a real definition; the limit
  // keeps a runaway text from exhausting the stack of the recursive reader.
  static constexpr int kMaxNesting = 64;
  struct Nesting {
    explicit Nesting(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxNesting)
        parser.Fail("nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    ~Nesting() { --parser.depth_; }
    Parser& parser;
  };

  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  char Peek() {
    SkipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  void Expect(char c) {
    char got = Peek();
    if (got != c) Fail(std::string("expected '") + c + "', got " + Got());
    ++pos_;
  }

  std::string Got() {
    if (pos_ >= text_.size()) return "the end of the file";
    return std::string("'") + text_[pos_] + "'";
  }

  static bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  std::string Ident(const char* what) {
    if (!IdentStart(Peek())) Fail(std::string("expected ") + what + ", got " + Got());
    size_t start = pos_;
    while (pos_ < text_.size() && IdentChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  void Block(Node& node) {
    Nesting nesting(*this);
    Expect('{');
    for (;;) {
      char c = Peek();
      if (c == '}') {
        ++pos_;
        return;
      }
      if (c == ',' || c == ';') {
        ++pos_;
        continue;
      }
      if (c == '\0') Fail("expected '}', got the end of the file");
      int line = line_;
      if (c == '@') {
        ++pos_;
        Node child;
        child.create = true;
        child.line = line;
        child.ident = Ident("a component class");
        Block(child);
        node.children.push_back(std::move(child));
        continue;
      }
      std::string name = Ident("a property or component name");
      char next = Peek();
      if (next == ':') {
        ++pos_;
        Prop p{name, Value(), line};
        node.props.push_back(std::move(p));
      } else if (next == '{') {
        Node child;
        child.ident = name;
        child.line = line;
        Block(child);
        node.children.push_back(std::move(child));
      } else {
        Fail("expected ':' or '{' after '" + name + "', got " + Got());
      }
    }
  }

  DefValue Value() {
    Nesting nesting(*this);
    DefValue v;
    char c = Peek();
    v.line = line_;
    if (c == '"') {
      v.kind = DefValue::Kind::kString;
      v.text = String();
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      v.kind = DefValue::Kind::kNumber;
      size_t start = pos_;
      if (c == '-') ++pos_;
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_])))
        Fail("expected a number");
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      std::string digits = text_.substr(start, pos_ - start);
      if (digits.size() > 12) Fail("number out of range: " + digits);
      v.number = std::stoll(digits);
    } else if (c == '[') {
      ++pos_;
      v.kind = DefValue::Kind::kList;
      while (Peek() != ']') {
        if (Peek() == '\0') Fail("expected ']', got the end of the file");
        v.items.push_back(Value());
        if (Peek() == ',') ++pos_;
        else if (Peek() != ']') Fail("expected ',' or ']', got " + Got());
      }
      ++pos_;
    } else if (c == '{') {
      ++pos_;
      v.kind = DefValue::Kind::kObject;
      while (Peek() != '}') {
        if (Peek() == ',' || Peek() == ';') {
          ++pos_;
          continue;
        }
        std::string name = Ident("a field name");
        Expect(':');
        v.fields.emplace_back(name, Value());
      }
      ++pos_;
    } else if (IdentStart(c)) {
      v.kind = DefValue::Kind::kIdent;
      v.text = Ident("a value");
    } else {
      Fail("expected a value, got " + Got());
    }
    return v;
  }

  // A "..." string: UTF-8 in the file, CP1252 in the value.
  std::string String() {
    ++pos_;  // the opening quote
    std::string utf8;
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"') break;
      if (c == '\\') {
        if (pos_ >= text_.size()) Fail("unterminated string");
        char e = text_[pos_++];
        switch (e) {
          case 'n': utf8 += '\n'; break;
          case 'r': utf8 += '\r'; break;
          case 't': utf8 += '\t'; break;
          case '"': utf8 += '"'; break;
          case '\\': utf8 += '\\'; break;
          default: Fail(std::string("unknown escape '\\") + e + "'");
        }
        continue;
      }
      utf8 += c;
    }
    try {
      return rtl::Utf8ToCp1252(utf8);
    } catch (const rtl::Exception& e) {
      Fail("string cannot be held in CP1252: " + e.Message());
    }
  }

  std::string file_;
  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
  int depth_ = 0;
};

// --- applying ---------------------------------------------------------------

class Applier {
 public:
  Applier(TForm& form, std::vector<detail::PendingBinding>& bindings)
      : form_(form), bindings_(bindings) {}

  void Apply(const Definition& def) {
    file_ = def.file;
    ApplyNode(form_, def.root, true);
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& what) {
    throw EDefinitionError(Where(line) + ": " + what);
  }
  std::string Where(int line) const { return file_ + ":" + std::to_string(line); }

  TComponent* Lookup(const std::string& name) {
    if (name == form_.Name()) return &form_;
    return form_.FindComponent(name);
  }

  TWinControl* ParentNamed(const Prop& p) {
    std::string name;
    try {
      name = p.value.AsString();
    } catch (const EPropertyError& e) {
      Fail(p.line, "Parent: " + e.Message());
    }
    auto* parent = dynamic_cast<TWinControl*>(Lookup(name));
    if (!parent || !parent->ClientWidget()) Fail(p.line, "no parent '" + name + "'");
    return parent;
  }

  void ApplyNode(TComponent& target, const Node& node, bool is_root) {
    for (const Prop& p : node.props) {
      if (p.name == "Name") {
        if (node.create) continue;  // set when it was made
        if (!is_root) Fail(p.line, "'" + node.ident + "' cannot be renamed");
        try {
          target.SetName(p.value.AsString());
        } catch (const EPropertyError& e) {
          Fail(p.line, "Name: " + e.Message());
        }
        continue;
      }
      if (p.name == "Parent") {
        if (node.create) continue;  // placed when it was made
        auto* control = dynamic_cast<TControl*>(&target);
        if (!control || is_root) Fail(p.line, "'" + node.ident + "' takes no parent");
        TWinControl* parent = ParentNamed(p);
        try {
          control->SetParent(parent);
        } catch (const EPropertyError& e) {
          Fail(p.line, e.Message());
        }
        continue;
      }
      if (TEvent* event = target.FindEvent(p.name)) {
        if (p.value.kind != DefValue::Kind::kString || p.value.text.empty())
          Fail(p.line, p.name + ": expected a handler name, got " + p.value.Describe());
        Bind(target, event, p.value.text, p.line);
        continue;
      }
      bool known;
      try {
        known = target.SetProperty(p.name, p.value);
      } catch (const EPropertyError& e) {
        Fail(p.line, p.name + ": " + e.Message());
      } catch (const rtl::EConvertError& e) {
        Fail(p.line, p.name + ": " + e.Message());
      }
      if (!known) Fail(p.line, target.ClassName() + " has no property '" + p.name + "'");
    }
    for (const Node& child : node.children) {
      if (child.create)
        Create(target, child);
      else
        Change(child);
    }
  }

  void Create(TComponent& around, const Node& node) {
    ComponentFactory factory;
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      auto it = Factories().find(node.ident);
      if (it != Factories().end()) factory = it->second;
    }
    if (!factory) Fail(node.line, "unknown component class '" + node.ident + "'");
    const Prop* name = node.Find("Name");
    if (!name || name->value.kind != DefValue::Kind::kString || name->value.text.empty())
      Fail(node.line, "a new " + node.ident + " needs a Name");
    if (Lookup(name->value.text))
      Fail(name->line, "a component named '" + name->value.text + "' exists already");
    TComponent* c = factory(&form_);  // owned by the form from here on
    c->SetName(name->value.text);
    const Prop* parent_prop = node.Find("Parent");
    if (auto* control = dynamic_cast<TControl*>(c)) {
      TWinControl* parent = nullptr;
      if (parent_prop) {
        parent = ParentNamed(*parent_prop);
      } else {
        parent = dynamic_cast<TWinControl*>(&around);
        if (!parent || !parent->ClientWidget()) parent = &form_;
      }
      try {
        control->SetParent(parent);
      } catch (const EPropertyError& e) {
        Fail(node.line, e.Message());
      }
    } else if (parent_prop) {
      Fail(parent_prop->line, node.ident + " is not a control and takes no parent");
    }
    ApplyNode(*c, node, false);
  }

  void Change(const Node& node) {
    TComponent* c = Lookup(node.ident);
    if (!c) Fail(node.line, "no component '" + node.ident + "'");
    ApplyNode(*c, node, false);
  }

  void Bind(TComponent& target, TEvent* event, const std::string& handler, int line) {
    for (auto& b : bindings_) {
      if (b.event == event) {
        b.handler = handler;
        b.where = Where(line);
        return;
      }
    }
    bindings_.push_back(detail::PendingBinding{&target, event, handler, Where(line)});
  }

  TForm& form_;
  std::vector<detail::PendingBinding>& bindings_;
  std::string file_;
};

Definition Load(const std::string& class_name) {
  Registered reg;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Definitions().find(class_name);
    if (it == Definitions().end())
      throw EDefinitionError(class_name + ": no form definition registered for the class");
    reg = it->second;
  }
  Definition def = Parser(reg.file, reg.text).Parse();
  if (def.class_name != class_name)
    throw EDefinitionError(reg.file + ":1: defines " + def.class_name + ", registered as " +
                           class_name);
  return def;
}

}  // namespace

namespace detail {

void ApplyDefinitions(TForm& form, const std::string& class_name,
                      std::vector<PendingBinding>& bindings) {
  std::vector<Definition> chain;
  std::string next = class_name;
  while (!next.empty() && next != "TForm") {
    for (const auto& d : chain)
      if (d.class_name == next) throw EDefinitionError(d.file + ":1: base classes form a cycle");
    if (!chain.empty() && !HasFormDefinition(next))
      throw EDefinitionError(chain.back().file + ":1: no definition of the base class '" + next +
                             "'");
    chain.push_back(Load(next));
    next = chain.back().base;
  }
  Applier applier(form, bindings);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) applier.Apply(*it);
}

}  // namespace detail
}  // namespace forms
