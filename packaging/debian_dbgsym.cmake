# Run by cpack (CPACK_POST_BUILD_SCRIPTS) after the packages are made:
# completes the debug symbols package (vexa-dbgsym, a .ddeb) as Debian
# ships one. CPack writes its md5sums with the staging folder's absolute
# paths and gives it no documentation; this unpacks it, lists each file
# relative to the root, makes the debug files plain data (0644) and links
# /usr/share/doc/vexa-dbgsym to vexa's (copyright and changelog), then packs
# it again.
set(ddebs ${CPACK_PACKAGE_FILES})
list(FILTER ddebs INCLUDE REGEX "-dbgsym_[^/]*\\.ddeb$")
foreach(ddeb ${ddebs})
  get_filename_component(name ${ddeb} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  set(tree ${CPACK_PACKAGE_DIRECTORY}/_dbgsym/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_PACKAGE_DIRECTORY}/_dbgsym)
  execute_process(COMMAND dpkg-deb -R ${ddeb} ${tree} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${ddeb} failed")
  endif()
  # Its documentation is that of the package it belongs to, as debhelper
  # makes it: /usr/share/doc/vexa-dbgsym is a link to vexa's folder.
  string(REGEX REPLACE "-dbgsym$" "" parent ${package})
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${parent} ${tree}/usr/share/doc/${package} SYMBOLIC)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  list(SORT files)
  set(sums "")
  foreach(f ${files})
    if(IS_SYMLINK ${tree}/${f})
      continue()
    endif()
    file(CHMOD ${tree}/${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${f} md5)
    string(APPEND sums "${md5}  ${f}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${ddeb}
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b ${tree} failed")
  endif()
  file(REMOVE_RECURSE ${CPACK_PACKAGE_DIRECTORY}/_dbgsym)
endforeach()
