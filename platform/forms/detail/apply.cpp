/*
 * Applies the definitions of a form class and its bases to a form, base first, so derived settings
 * overwrite inherited ones. ApplyDefinitions follows the base names to collect the chain, then one
 * Applier walks each tree: a node's properties first, then its child blocks, which create a
 * component or change an existing one. Events are not connected here; they are collected as
 * pending bindings for the caller. EPropertyError from a value or a parent is raised again as
 * EDefinitionError with file and line.
 */
#include "forms/detail/apply.h"

#include <algorithm>

#include "forms/detail/parser.h"
#include "forms/detail/registry.h"
#include "forms/form.h"
#include "forms/properties.h"

namespace forms::detail {

namespace {

// One instance serves the whole chain, so a derived definition finds the components and bindings
// its bases left. It holds the form and the bindings by reference, and both must outlive it.
class Applier {
 public:
  Applier(TForm& form, std::vector<PendingBinding>& bindings) : form_(form), bindings_(bindings) {}

  void Apply(const Definition& def) {
    // Set before the walk, because every error and binding position is built from it.
    file_ = def.file;
    ApplyNode(form_, def.root, true);
  }

 private:
  [[noreturn]] void Fail(int line, const std::string& what) { throw EDefinitionError(Where(line) + ": " + what); }
  std::string Where(int line) const { return file_ + ":" + std::to_string(line); }

  TComponent* Lookup(const std::string& name) {
    // Lets a Parent property or a block name the form itself by its current Name.
    if (name == form_.Name()) return &form_;
    return form_.FindComponent(name);
  }

  // What a definition may give a component of this class, for a name it has not.
  static std::string Known(const TComponent& c) {
    std::vector<std::string> names = c.Properties().PropertyNames();
    // Name and Parent are handled in ApplyNode and not through the property table, so they are
    // added by hand; Parent applies to controls only.
    names.push_back("Name");
    if (dynamic_cast<const TControl*>(&c)) names.push_back("Parent");
    std::sort(names.begin(), names.end());
    auto join = [](const std::vector<std::string>& list) {
      std::string out;
      for (const std::string& n : list) out += (out.empty() ? "" : ", ") + n;
      return out;
    };
    std::string out = "properties: " + join(names);
    std::vector<std::string> events = c.Properties().EventNames();
    if (!events.empty()) out += "; events: " + join(events);
    return out;
  }

  TWinControl* ParentNamed(const Prop& p) {
    std::string name;
    try {
      name = p.value.AsString();
    } catch (const EPropertyError& e) {
      Fail(p.line, "Parent: " + e.Message());
    }
    auto* parent = dynamic_cast<TWinControl*>(Lookup(name));
    // An unknown name, a component that is no TWinControl and a control without a client widget,
    // such as an edit, all end here.
    if (!parent || !parent->ClientWidget()) Fail(p.line, "no parent '" + name + "'");
    return parent;
  }

  void ApplyNode(TComponent& target, const Node& node, bool is_root) {
    // Properties are set in the order of the node's list, and all of them before any child block
    // is applied.
    for (const Prop& p : node.props) {
      if (p.name == "Name") {
        if (node.create) continue;  // set when it was made
        // Only the form can be renamed; other components keep the name that later blocks and
        // definitions use to find them.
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
        // Refuses non-visual components such as a dataset, and the form itself.
        if (!control || is_root) Fail(p.line, "'" + node.ident + "' takes no parent");
        TWinControl* parent = ParentNamed(p);
        try {
          control->SetParent(parent);
        } catch (const EPropertyError& e) {
          Fail(p.line, e.Message());
        }
        continue;
      }
      const PropertyTable& table = target.Properties();
      if (const PropertyTable::Event* event = table.FindEvent(p.name)) {
        if (p.value.kind != DefValue::Kind::kString || p.value.text.empty())
          Fail(p.line, p.name + ": expected a handler name, got " + p.value.Describe());
        // The binding keeps the address of the component's event, so the component must live until
        // the binding is resolved.
        Bind(target, &event->of(target), p.value.text, p.line);
        continue;
      }
      const PropertyTable::Property* property = table.FindProperty(p.name);
      if (!property) Fail(p.line, target.ClassName() + " has no property '" + p.name + "'; " + Known(target));
      try {
        property->set(target, p.value);
      } catch (const EPropertyError& e) {
        // Caught apart from EPropertyError so that a failed conversion in a setter also gets file,
        // line and property name.
        Fail(p.line, p.name + ": " + e.Message());
      } catch (const rtl::EConvertError& e) {
        Fail(p.line, p.name + ": " + e.Message());
      }
    }
    for (const Node& child : node.children) {
      if (child.create)
        Create(target, child);
      else
        Change(child);
    }
  }

  void Create(TComponent& around, const Node& node) {
    ComponentFactory factory = FindComponentClass(node.ident);
    if (!factory) Fail(node.line, "unknown component class '" + node.ident + "'");
    // The name is checked before the factory runs, so a missing or duplicate one fails with
    // nothing made.
    const Prop* name = node.Find("Name");
    if (!name || name->value.kind != DefValue::Kind::kString || name->value.text.empty())
      Fail(node.line, "a new " + node.ident + " needs a Name");
    if (Lookup(name->value.text)) Fail(name->line, "a component named '" + name->value.text + "' exists already");
    TComponent* c = factory(&form_);  // owned by the form from here on
    c->SetName(name->value.text);
    const Prop* parent_prop = node.Find("Parent");
    if (auto* control = dynamic_cast<TControl*>(c)) {
      TWinControl* parent = nullptr;
      if (parent_prop) {
        parent = ParentNamed(*parent_prop);
      } else {
        parent = dynamic_cast<TWinControl*>(&around);
        // A block that cannot hold controls is no parent: a label nested in an edit's block is
        // placed on the form.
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
    // Runs after naming and placement, so nested blocks can refer to this component by name and
    // its properties are set with the parent in place.
    ApplyNode(*c, node, false);
  }

  void Change(const Node& node) {
    TComponent* c = Lookup(node.ident);
    if (!c) Fail(node.line, "no component '" + node.ident + "'");
    ApplyNode(*c, node, false);
  }

  void Bind(TComponent& target, TEvent* event, const std::string& handler, int line) {
    // An event has at most one entry, found by address. If the base binds sbtOkClick and the
    // derived definition sbtOkDerivedClick, the entry keeps the second name and its position, so a
    // later error points to the definition that set it last.
    for (auto& b : bindings_) {
      if (b.event == event) {
        b.handler = handler;
        b.where = Where(line);
        return;
      }
    }
    bindings_.push_back(PendingBinding{&target, event, handler, Where(line)});
  }

  TForm& form_;
  std::vector<PendingBinding>& bindings_;
  std::string file_;
};

Definition Load(const std::string& class_name) {
  RegisteredDefinition reg;
  if (!FindFormDefinition(class_name, reg))
    throw EDefinitionError(class_name + ": no form definition registered for the class");
  Definition def = ParseDefinition(reg.file, reg.text);
  // Catches a text registered under a class name other than the one it defines.
  if (def.class_name != class_name)
    throw EDefinitionError(reg.file + ":1: defines " + def.class_name + ", registered as " + class_name);
  return def;
}

}  // namespace

void ApplyDefinitions(TForm& form, const std::string& class_name, std::vector<PendingBinding>& bindings) {
  std::vector<Definition> chain;
  std::string next = class_name;
  while (!next.empty() && next != "TForm") {
    // Without this check, A based on B and B based on A would load forever; here the third round
    // finds A in the chain and raises.
    for (const auto& d : chain)
      if (d.class_name == next) throw EDefinitionError(d.file + ":1: base classes form a cycle");
    // A missing base is reported against the file that names it. For the first class there is no
    // such file, so Load raises its own message.
    if (!chain.empty() && !HasFormDefinition(next))
      throw EDefinitionError(chain.back().file + ":1: no definition of the base class '" + next + "'");
    chain.push_back(Load(next));
    next = chain.back().base;
  }
  // The whole chain is parsed by now, so a syntax error in any definition leaves the form
  // untouched.
  Applier applier(form, bindings);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) applier.Apply(*it);
}

}  // namespace forms::detail
