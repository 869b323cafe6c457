/*
 * Reads a form definition into a tree by recursive descent, in one forward pass that counts lines
 * for the messages. Parse takes the header and hands the root to Block, which calls itself for
 * nested components and Value for properties; Value calls itself for lists and objects. The first
 * fault throws EDefinitionError, so a caller gets a whole tree or none. Names are taken as
 * written, with no check here that such classes or properties exist.
 */
#include "forms/detail/parser.h"

#include <cctype>

#include "rtl/cp1252.h"

namespace forms::detail {

namespace {

class Parser {
 public:
  Parser(const std::string& file, const std::string& text) : file_(file), text_(text) {}

  Definition Parse() {
    Definition def;
    def.file = file_;
    Expect('@');
    def.class_name = Ident("a class name");
    // Taken before SkipSpace, which may cross line breaks: the root carries the line of its class
    // name, not of its brace.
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
  // Counts one level for as long as a Block or Value call lasts, on every way out of it. "@A { P:
  // [1] }" reaches depth 3: the root block, the list and its item.
  struct Nesting {
    explicit Nesting(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxNesting) parser.Fail("nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    ~Nesting() { --parser.depth_; }
    Parser& parser;
  };

  void SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // The comment branch below stops in front of the line break, so that it is counted here.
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

  // Leaves pos_ on the character returned, so callers may read text_[pos_] next; '\0' stands for
  // the end of the text.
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

  // Without the cast, a byte above 0x7F could reach isalpha as a negative value, which is
  // undefined.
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
      // Separators are optional and may repeat: entries can simply follow one another.
      if (c == ',' || c == ';') {
        ++pos_;
        continue;
      }
      if (c == '\0') Fail("expected '}', got the end of the file");
      // Kept now, because reading the entry moves line_ on to where the entry ends.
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
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) Fail("expected a number");
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      std::string digits = text_.substr(start, pos_ - start);
      // Keeps stoll within range. The sign and leading zeros count towards the 12 characters, so
      // the limits are 999999999999 and -99999999999.
      if (digits.size() > 12) Fail("number out of range: " + digits);
      v.number = std::stoll(digits);
    } else if (c == '[') {
      ++pos_;
      v.kind = DefValue::Kind::kList;
      // A comma may come before the closing bracket: "[1, 2,]" has two items, as the loop test
      // sees ']' after the last comma. "[,]" fails, since Value finds no value there.
      while (Peek() != ']') {
        if (Peek() == '\0') Fail("expected ']', got the end of the file");
        v.items.push_back(Value());
        if (Peek() == ',')
          ++pos_;
        else if (Peek() != ']')
          Fail("expected ',' or ']', got " + Got());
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
      // A string ends on the line it starts on, so line_ needs no counting in here. A backslash
      // before the line break does not help: it fails as an unknown escape.
      if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("unterminated string");
      char c = text_[pos_++];
      if (c == '"') break;
      if (c == '\\') {
        if (pos_ >= text_.size()) Fail("unterminated string");
        char e = text_[pos_++];
        switch (e) {
          case 'n':
            utf8 += '\n';
            break;
          case 'r':
            utf8 += '\r';
            break;
          case 't':
            utf8 += '\t';
            break;
          case '"':
            utf8 += '"';
            break;
          case '\\':
            utf8 += '\\';
            break;
          default:
            Fail(std::string("unknown escape '\\") + e + "'");
        }
        continue;
      }
      utf8 += c;
    }
    try {
      // Converted as a whole, once the bytes of each multi-byte character are together.
      return rtl::Utf8ToCp1252(utf8);
    } catch (const rtl::Exception& e) {
      Fail("string cannot be held in CP1252: " + e.Message());
    }
  }

  std::string file_;
  // A reference, not a copy: the text must outlive the parser.
  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
  int depth_ = 0;
};

}  // namespace

Definition ParseDefinition(const std::string& file, const std::string& text) { return Parser(file, text).Parse(); }

}  // namespace forms::detail
