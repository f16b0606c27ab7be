# The Windows programs' application manifest and PE subsystem version: both programs say which
# Windows they were made for (7 to 11), that they run as the user who starts them, that they take
# paths longer than 260 characters where Windows allows it, and that they are not DPI-aware (the
# window's controls stand at fixed pixel positions, which Windows then scales as a whole).
# Their imports (bcrypt, GetTickCount64, CancelIoEx, InetPtonW) need Vista's API at least, which
# subsystem version 6.0 says to the loader.
set(TESSALY_MANIFEST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/windows_app.manifest.in)

function(tessaly_windows_manifest target description)
  set(TESSALY_MANIFEST_NAME "Brennick.Tessaly.${target}")
  set(TESSALY_MANIFEST_DESCRIPTION "${description}")
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${TESSALY_MANIFEST_TEMPLATE} ${manifest} @ONLY)
  # Resource 1 of type 24 (RT_MANIFEST) is the manifest the loader reads for a program.
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
  file(WRITE ${rc} "// The program's application manifest.\n1 24 \"${manifest}\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
  target_sources(${target} PRIVATE ${rc})
  target_link_options(${target} PRIVATE -Wl,--major-subsystem-version,6,--minor-subsystem-version,0)
endfunction()
