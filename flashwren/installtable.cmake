# Installs the device table, run by `cmake --install` and by CPack: the table
# is the one file that users edit (they add their parts to it), so it is
# installed as configuration, in SYSCONFDIR/picwren (/etc/picwren for the
# prefix /usr, as GNUInstallDirs places it), and the private folder reaches it
# through a symbolic link: the programs read the table beside their real file.
# Set by the caller: table (the shipped file), sysconfdir
# (CMAKE_INSTALL_SYSCONFDIR as configured), privatedir (relative to the prefix).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${sysconfdir}")
  set(conffolder "${sysconfdir}/picwren")
elseif(prefix MATCHES "^/usr/?$")
  set(conffolder "/etc/picwren")
elseif(prefix MATCHES "^/opt/(.*)")
  set(conffolder "/etc${prefix}/picwren")
else()
  set(conffolder "${prefix}/${sysconfdir}/picwren")
endif()
string(REGEX REPLACE "/+" "/" conffolder "${conffolder}")
set(conffile "${conffolder}/picspecs.ini")
set(installed "$ENV{DESTDIR}${conffile}")

# A table there that differs from the shipped one holds a user's parts: it
# stays, and the shipped one is put beside it to compare.
if(EXISTS "${installed}" AND NOT IS_SYMLINK "${installed}")
  file(SHA256 "${installed}" have)
  file(SHA256 "${table}" shipped)
endif()
if(DEFINED have AND NOT have STREQUAL shipped)
  message(STATUS "Keeping the edited ${installed}; the shipped table is ${installed}.new")
  file(COPY_FILE "${table}" "${installed}.new")
  file(CHMOD "${installed}.new" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
else()
  message(STATUS "Installing: ${installed}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${conffolder}")
  file(COPY_FILE "${table}" "${installed}")
  file(CHMOD "${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

set(link "$ENV{DESTDIR}${prefix}/${privatedir}/picspecs.ini")
message(STATUS "Installing: ${link} -> ${conffile}")
file(REMOVE "${link}")
file(CREATE_LINK "${conffile}" "${link}" SYMBOLIC)
