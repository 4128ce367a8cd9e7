# The Debian package kestavo_<version>_<arch>.deb (CPack DEB, see scripts/package): the
# programs in the program folder /opt/kestavo, the default configuration, the driver's
# unit, the console's desktop entry, and maintainer scripts that install the agent's
# service through its own -install verb.
#
# Included by the top-level CMakeLists.txt, so its settings are there for CPack.
# Only the component "kestavo" goes into the package, so install rules that other folders
# may add for their own use never land in it.
set(KESTAVO_PACKAGE_VERSION "" CACHE STRING "Debian version of the package (empty: the project version)")
set(kestavo_pkg_version ${KESTAVO_PACKAGE_VERSION})
if(NOT kestavo_pkg_version)
  set(kestavo_pkg_version ${KESTAVO_VERSION_TEXT})
endif()

set(kestavo_packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(kestavo_program_dir opt/kestavo)
set(kestavo_doc_dir usr/share/doc/kestavo)
set(kestavo_maintainer "Kestavo Developers <kestavo@ambrelix.example>")

# The agent and the library it loads from beside itself.
install(TARGETS zrkestavos RUNTIME DESTINATION ${kestavo_program_dir} COMPONENT kestavo)
install(TARGETS ZRLogger LIBRARY DESTINATION ${kestavo_program_dir} COMPONENT kestavo)
# The default configuration; postinst copies it into the program folder (owner-only) when
# there is none, so an upgrade never replaces what the administrator or the agent wrote.
install(FILES ${kestavo_packaging_dir}/KestavoConfig.xml DESTINATION usr/share/kestavo COMPONENT kestavo)

# Documentation every Debian package carries.
execute_process(COMMAND git log -1 --format=%aD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE kestavo_pkg_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT kestavo_pkg_date)
  set(kestavo_pkg_date "Mon, 01 Jan 2024 00:00:00 +0000")
endif()
set(kestavo_pkg_commit "${KESTAVO_GIT_COMMIT}")
if(NOT kestavo_pkg_commit)
  set(kestavo_pkg_commit "an unknown commit")
endif()
configure_file(${kestavo_packaging_dir}/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
add_custom_target(kestavo_package_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz ${kestavo_packaging_dir}/debian/copyright DESTINATION ${kestavo_doc_dir}
        COMPONENT kestavo)
install(FILES ${kestavo_packaging_dir}/debian/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME kestavo COMPONENT kestavo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestavo)
set(CPACK_PACKAGE_VERSION ${kestavo_pkg_version})
set(CPACK_PACKAGE_CONTACT ${kestavo_maintainer})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Kestavo;kestavo;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${kestavo_maintainer})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tells a firewall appliance which user owns each connection")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${kestavo_packaging_dir}/debian/postinst
  ${kestavo_packaging_dir}/debian/prerm
  ${kestavo_packaging_dir}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The driver and the console are packaged once their targets exist. The check waits for
# the end of the top-level folder, wherever they are added, and so does what depends on
# it: the description, the recommendations and CPack's configuration.
function(kestavo_package_optional_parts)
  set(parts "the agent and its logger library")
  if(TARGET zrkestavod)
    install(TARGETS zrkestavod RUNTIME DESTINATION ${kestavo_program_dir} COMPONENT kestavo)
    # The driver's own unit, started from the program folder.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/driver/zrkestavod.service)
    file(READ ${PROJECT_SOURCE_DIR}/driver/zrkestavod.service driver_unit)
    string(REGEX REPLACE "\nExecStart=[^ \n]*zrkestavod" "\nExecStart=/${kestavo_program_dir}/zrkestavod"
           driver_unit "${driver_unit}")
    file(WRITE ${CMAKE_BINARY_DIR}/packaging/zrkestavod.service "${driver_unit}")
    install(FILES ${CMAKE_BINARY_DIR}/packaging/zrkestavod.service DESTINATION lib/systemd/system COMPONENT kestavo)
    # The agent's unit is its own -install's text; the order after the driver comes as a drop-in.
    install(FILES ${kestavo_packaging_dir}/zrkestavos-driver.conf DESTINATION lib/systemd/system/zrkestavos.service.d
            RENAME driver.conf COMPONENT kestavo)
    list(APPEND parts "the snoop driver")
  endif()
  if(TARGET ZRKestavoTSR)
    install(TARGETS ZRKestavoTSR RUNTIME DESTINATION ${kestavo_program_dir} COMPONENT kestavo)
    install(FILES ${kestavo_packaging_dir}/kestavo-console.desktop DESTINATION usr/share/applications COMPONENT kestavo)
    install(FILES ${kestavo_packaging_dir}/kestavo-console.svg DESTINATION usr/share/icons/hicolor/scalable/apps COMPONENT kestavo)
    install(FILES ${kestavo_packaging_dir}/com.ambrelix.kestavo.console.policy DESTINATION usr/share/polkit-1/actions
            COMPONENT kestavo)
    # Where neither firewalld nor ufw manages the host, the console's nftables rule for the
    # agent's port is loaded again at boot and after nftables restarts by this unit.
    install(FILES ${kestavo_packaging_dir}/kestavo-firewall.service DESTINATION lib/systemd/system COMPONENT kestavo)
    # The desktop entry asks for administrator rights through pkexec (hidden without it);
    # the troubleshooting report runs ip, mail goes through xdg-email, the firewall unit nft.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, iproute2, xdg-utils, nftables")
    list(APPEND parts "the administrator's console")
  endif()
  list(JOIN parts ",\n - " parts)
  # CPack puts the summary first, indents each line and turns an empty line into " ."; the
  # final newline keeps the last line's own indent (a verbatim list line).
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestavo runs on multi-user hosts (terminal servers), where many users share
one IP address. Its agent learns of every TCP and UDP endpoint a process
opens or closes and reports the owner, domain and session to the firewall
appliance in encrypted UDP notifications, so the appliance can apply
per-user policy.

The package installs the services and, in the program folder /opt/kestavo:
 - ${parts}.
")
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kestavo_package_optional_parts)
