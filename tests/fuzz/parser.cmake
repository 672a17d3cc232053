# Decoders of the offline parser: every data type and family, whole and
# split at a word boundary, must neither fault nor disagree.
plrn_add_fuzzer(parser_decoders
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parser_decoders_fuzz.cpp
  LIBS tagsift_core)
