# Turns a file into a C++ byte array, so our artwork travels inside the
# executable. Run as a build step:
#   cmake -DINPUT=icon.png -DOUTPUT=icon_png.cpp -DNAME=kavri_icon_png -P embed_file.cmake
# The generated file defines kavri::ui::assets::<NAME> and <NAME>_size.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
  "// Generated at build time from ${source_name}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace kavri::ui::assets {\n"
  "extern const unsigned char ${NAME}[] = {\n${bytes}\n};\n"
  "extern const std::size_t ${NAME}_size = sizeof(${NAME});\n"
  "}  // namespace kavri::ui::assets\n")
