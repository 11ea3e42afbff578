# Writes a C++ source holding every example location file as a string.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
foreach(f IN LISTS FILES)
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} text)
  string(APPEND body "    {\"${name}\", R\"zelvani-json(${text})zelvani-json\"},\n")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from examples/*.json; do not edit.\n#include \"render/location.h\"\n\nnamespace zelvani::app {\n\nconst std::vector<BuiltinLocation>& builtinLocations() {\n  static const std::vector<BuiltinLocation> all = {\n${body}  };\n  return all;\n}\n\n}  // namespace zelvani::app\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
