# Writes OUTPUT, a C++ source holding the factory sound sources as text:
# SONG (the embedded song's source) and every *.song file in SOUNDS (the
# starter sounds, one patch each), if that folder exists. Run by the build
# with -DOUTPUT=... -DSONG=... -DSOUNDS=...
set(entries "")
set(files ${SONG})
if(IS_DIRECTORY ${SOUNDS})
  file(GLOB starters ${SOUNDS}/*.song)
  list(SORT starters)
  list(APPEND files ${starters})
endif()
foreach(file ${files})
  file(READ ${file} text)
  if(text MATCHES "\\)nuvrak_sound\"")
    message(FATAL_ERROR "${file} holds the text that ends the embedded source")
  endif()
  get_filename_component(stem ${file} NAME_WE)
  set(group "starter")
  if(file STREQUAL SONG)
    set(group "song")
  endif()
  string(APPEND entries "    {\"${group}\", \"${stem}\", R\"nuvrak_sound(${text})nuvrak_sound\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new "// Written by plugin/factory_sounds.cmake from the song and the starter sounds.\n"
  "#include \"plugin/plugin_factory.h\"\n\nconst FactorySource kFactorySources[] = {\n${entries}};\n"
  "const size_t kFactorySourceCount = sizeof(kFactorySources) / sizeof(kFactorySources[0]);\n")
# Only a changed list rebuilds what includes it.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
