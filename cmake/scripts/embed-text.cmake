# Writes a text file into a C++ header as a constant string: cmake -DIN=file -DOUT=header -DNAME=identifier -P this.
# Bytes are written as numbers, so that no character of the text can end the literal early.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Made by the build from ${from}; do not edit.\n#pragma once\n\ninline constexpr char ${NAME}[] = {\n    ${bytes}0x00};\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
