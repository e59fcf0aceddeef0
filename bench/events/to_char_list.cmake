# Writes a file's bytes as a C initialiser list: 0x2f,0x2f,...
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," list "${hex}")
file(WRITE "${OUTPUT}" "${list}\n")
