# What `cmake --install` puts where, and the Debian package built from it
# (`make package`). The program finds its account program, service, sign-in
# helper and libraries beside its own executable (by /proc/self/exe), so they
# all live in one private folder and bin/ holds relative links into it.
file(RELATIVE_PATH qv_bin_to_pkg /${CMAKE_INSTALL_BINDIR} /${QUORVANE_INSTALL_PKGDIR})
set(qv_links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${qv_links})
foreach(cmd IN ITEMS quorvane quorvane-service)
  file(CREATE_LINK ${qv_bin_to_pkg}/${cmd} ${qv_links}/${cmd} SYMBOLIC)
  install(FILES ${qv_links}/${cmd} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/quorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/skin/images/logo/logo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME quorvane.png)
install(FILES ${CMAKE_SOURCE_DIR}/skin/images/logo/logo@200.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME quorvane.png)

# Debian wants the changelog compressed without a time stamp, at -9.
set(qv_doc ${CMAKE_INSTALL_DATADIR}/doc/quorvane)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${qv_doc})
foreach(c IN ITEMS speech webengine)
  if(TARGET quorvane_${c}_engine OR TARGET quorvane_${c})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
            DESTINATION ${qv_doc}-${c} COMPONENT ${c})
  endif()
endforeach()
foreach(page IN ITEMS quorvane.1 quorvane-service.1)
  execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/${page}
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/${page}.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${page})
  install(FILES ${CMAKE_BINARY_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(QUORVANE_PACKAGE_MAINTAINER "Quorvane maintainers <maintainers@quorvane.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_QUORVANE_PACKAGE_NAME quorvane)
set(CPACK_COMPONENT_QUORVANE_DESCRIPTION "desktop assistant for selected text
Select text in any program (or press Alt+Q) and a small toolbar
translates it, explains it, replies to it in a chosen tone or turns it
into calendar events for CalDAV and Outlook calendars. Includes the
account program and a local AI service that talks to any
OpenAI-compatible chat API and reads screen text with Tesseract.")
set(CPACK_DEBIAN_SPEECH_PACKAGE_NAME quorvane-speech)
set(CPACK_COMPONENT_SPEECH_DESCRIPTION "offline speech recognition for Quorvane
The local service's speech engine built on pocketsphinx (English), used
for push-to-talk when no speech upstream is configured.")
set(CPACK_DEBIAN_WEBENGINE_PACKAGE_NAME quorvane-webengine)
set(CPACK_COMPONENT_WEBENGINE_DESCRIPTION "embedded browser for Quorvane's Outlook sign-in
Shows the Microsoft sign-in page inside Quorvane's own window (Qt
WebEngine). Without it the sign-in opens in the desktop's browser.")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quorvane)
if(TARGET quorvane_speech_engine)
  list(APPEND CPACK_COMPONENTS_ALL speech)
  set(CPACK_COMPONENT_SPEECH_DEPENDS quorvane)
endif()
if(TARGET quorvane_webengine)
  list(APPEND CPACK_COMPONENTS_ALL webengine)
  set(CPACK_COMPONENT_WEBENGINE_DEPENDS quorvane)
endif()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the ELF files; libcurl is opened at run time, so
# dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_QUORVANE_PACKAGE_DEPENDS "libcurl4")
set(CPACK_DEBIAN_QUORVANE_PACKAGE_RECOMMENDS "xdg-utils, tesseract-ocr-eng, tesseract-ocr-chi-sim")
set(CPACK_DEBIAN_QUORVANE_PACKAGE_SUGGESTS "quorvane-speech, quorvane-webengine")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The installed layout, started offscreen (the .deb itself is checked the
# same way by `make package`).
if(BUILD_TESTING AND QUORVANE_GUI AND NOT QUORVANE_FUZZ)
  add_test(NAME install_layout COMMAND ${CMAKE_SOURCE_DIR}/scripts/install-check.sh --build ${CMAKE_BINARY_DIR})
  set_tests_properties(install_layout PROPERTIES LABELS e2e TIMEOUT 120)
endif()
