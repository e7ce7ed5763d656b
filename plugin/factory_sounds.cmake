# Writes OUTPUT, a C++ source holding the embedded song's source (SONG) as
# text, the factory bank's song patches with their names. Run by the build
# with -DOUTPUT=... -DSONG=...
file(READ ${SONG} text)
if(text MATCHES "\\)nuvrak_sound\"")
  message(FATAL_ERROR "${SONG} holds the text that ends the embedded source")
endif()
get_filename_component(stem ${SONG} NAME_WE)
file(WRITE ${OUTPUT}.new "// Written by plugin/factory_sounds.cmake from the embedded song's source.\n"
  "#include \"plugin/plugin_factory.h\"\n\n"
  "const FactorySource kFactorySong = {\"${stem}\", R\"nuvrak_sound(${text})nuvrak_sound\"};\n")
# Only a changed text rebuilds what includes it.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
