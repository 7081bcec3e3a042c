# cmake -DINPUT=FILE -DOUTPUT=FILE -P embed-bytes.cmake
# Writes the bytes of INPUT as a comma-separated list of hexadecimal literals, for an array initialiser.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "${bytes}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
