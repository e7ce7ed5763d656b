# Writes OUT, a C++ source that defines starterSounds() over the texts of the
# files listed in SOUNDS (the starter sounds, sounds/*.song). Run at build
# time by cmake -P. A sound's name is its file name without ".song" and must
# be lower-case letters and digits, so that every name is a plain word of the
# song language.
list(SORT SOUNDS)
set(body "")
foreach(file IN LISTS SOUNDS)
  get_filename_component(name ${file} NAME_WE)
  if(NOT name MATCHES "^[a-z][a-z0-9]*$")
    message(FATAL_ERROR "${file}: a starter sound's file name must be lower-case letters and digits")
  endif()
  file(READ ${file} text)
  string(FIND "${text}" ")sound\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file}: the text holds )sound\", which ends the embedded string")
  endif()
  string(APPEND body "    {\"${name}\", R\"sound(${text})sound\"},\n")
endforeach()
file(WRITE ${OUT}.partial
  "// Generated from sounds/*.song by sounds/embed_sounds.cmake; do not edit.\n"
  "#include \"sounds/starter_sounds.h\"\n\n"
  "namespace {\n\nconstexpr StarterSound kSounds[] = {\n${body}};\n\n}  // namespace\n\n"
  "std::span<const StarterSound> starterSounds() {\n    return kSounds;\n}\n")
file(RENAME ${OUT}.partial ${OUT})
