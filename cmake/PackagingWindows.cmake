# The Windows programs as a zip (cpack -G ZIP): relvane-VERSION-win64.zip
# with relvane.exe and relvanerc.exe (each with its window), the README, the
# licence and example relvane.ini and relvanerc.ini, in one folder. The
# programs need no DLL beside them.
install(TARGETS relvane relvanerc RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/relvane.ini ${PROJECT_SOURCE_DIR}/packaging/windows/relvanerc.ini
        DESTINATION .)
# The screenshots the README's Windows section shows.
install(FILES ${PROJECT_SOURCE_DIR}/docs/relvane-windows.png ${PROJECT_SOURCE_DIR}/docs/relvanerc-windows.png
        DESTINATION docs)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME relvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME relvane-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
