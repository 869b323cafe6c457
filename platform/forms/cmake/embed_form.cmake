# Turns one form definition file into a .cpp that registers its text.
# Inputs: IN (the .form file), OUT (the .cpp to write), NAME (file name for messages).
file(READ ${IN} text)
string(REGEX MATCH "@([A-Za-z_][A-Za-z0-9_]*)" head "${text}")
if(NOT head)
  message(FATAL_ERROR "${NAME}: no '@ClassName' at the head of the definition")
endif()
set(class_name ${CMAKE_MATCH_1})
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}.tmp
"// Generated from ${NAME}; edit the .form file instead.
#include \"forms/definition.h\"

namespace {
const char kText[] = {${bytes} 0};
const forms::FormDefinitionRegistrar kRegistrar(\"${class_name}\", \"${NAME}\", kText, ${size});
}  // namespace
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
