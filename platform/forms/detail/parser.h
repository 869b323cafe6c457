// Reading a form definition's text into its tree (the syntax is described in
// forms/definition.h).
#pragma once

#include <string>
#include <vector>

#include "forms/definition.h"

namespace forms::detail {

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

/// One definition: its class, the base whose definition comes first, and
/// its root block.
struct Definition {
  std::string file;
  std::string class_name, base;
  Node root;
};

/// Reads the text of `file`. Raises EDefinitionError "file:LINE: what" for a
/// fault of syntax, a nesting too deep or a string CP1252 cannot hold.
Definition ParseDefinition(const std::string& file, const std::string& text);

}  // namespace forms::detail
