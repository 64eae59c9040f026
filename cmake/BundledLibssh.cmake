# libssh 0.10.6 built from its release tarball with Debian's patches (their
# security fixes), at configure time, into the build tree, as a static
# library with DSA. After include(), find_package(libssh CONFIG) finds it.
#
# The two files come from WORKER_LIBSSH_SOURCES when it names a folder
# (scripts/fetch-libssh-sources fills one); the build then reaches no
# network. Otherwise they are downloaded from their home URLs. Either way
# each is checked against its pinned SHA-256.

set(bundled_libssh_tarball_hash 1861d498f5b6f1741b6abc73e608478491edcf9c9d4b6630eef6e74596de9dc1)
set(bundled_libssh_debian_revision 0.10.6-0+deb12u2)
set(bundled_libssh_debian_hash 42fab6ba35f5338a63f5c593966f4669c41f6192a1262c5575f719ab33cdc1d5)
set(bundled_libssh_debian_file libssh_${bundled_libssh_debian_revision}.debian.tar.xz)
# Where the files are downloaded from when no folder is named: upstream's
# site, else Debian's archive, which serves the same tarball under its name.
set(bundled_libssh_pool https://deb.debian.org/debian/pool/main/libs/libssh)
set(bundled_libssh_tarball_urls https://www.libssh.org/files/0.10/libssh-0.10.6.tar.xz
                                ${bundled_libssh_pool}/libssh_0.10.6.orig.tar.xz)
set(bundled_libssh_debian_urls ${bundled_libssh_pool}/${bundled_libssh_debian_file})

set(bundled_libssh_dir ${CMAKE_BINARY_DIR}/bundled-libssh)
set(bundled_libssh_prefix ${bundled_libssh_dir}/install)

# Stops the configure unless FILE holds the expected bytes; says which file
# and what to do.
function(bundled_libssh_check_file file expected_hash what_to_do)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Bundled libssh: ${file} is missing. ${what_to_do}")
  endif()
  file(SHA256 "${file}" actual_hash)
  if(NOT actual_hash STREQUAL expected_hash)
    message(FATAL_ERROR "Bundled libssh: ${file} has SHA-256 ${actual_hash}, not the pinned "
                        "${expected_hash}: it is not the expected file. ${what_to_do}")
  endif()
endfunction()

function(bundled_libssh_run step log)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_FILE ${log} ERROR_FILE ${log})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Bundled libssh: ${step} failed (${status}); see ${log}")
  endif()
endfunction()

# Downloads FILE from the first of the URLs that answers, unless it is
# there already; then checks it.
function(bundled_libssh_download file expected_hash)
  set(failures "")
  foreach(url IN LISTS ARGN)
    if(EXISTS "${file}")
      break()
    endif()
    message(STATUS "Bundled libssh: downloading ${url}")
    file(DOWNLOAD "${url}" "${file}.part" STATUS download_status TLS_VERIFY ON)
    list(GET download_status 0 download_code)
    if(download_code EQUAL 0)
      file(RENAME "${file}.part" "${file}")
    else()
      file(REMOVE "${file}.part")
      list(APPEND failures "${url}: ${download_status}")
    endif()
  endforeach()
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Bundled libssh: no download of ${file} succeeded (${failures}). "
                        "Without network, fetch the files elsewhere (scripts/fetch-libssh-sources DIR) "
                        "and pass -DWORKER_LIBSSH_SOURCES=DIR.")
  endif()
  bundled_libssh_check_file("${file}" ${expected_hash} "Delete it to download it again, or pass -DWORKER_LIBSSH_SOURCES=DIR.")
endfunction()

# The two files, checked.
if(WORKER_LIBSSH_SOURCES)
  get_filename_component(sources "${WORKER_LIBSSH_SOURCES}" ABSOLUTE)
  set(hint "Fill ${sources} with scripts/fetch-libssh-sources ${sources}, or leave WORKER_LIBSSH_SOURCES unset to download the files.")
  # Upstream's name for the release tarball, or Debian's for the same file.
  set(tarball ${sources}/libssh-0.10.6.tar.xz)
  if(NOT EXISTS "${tarball}")
    set(tarball ${sources}/libssh_0.10.6.orig.tar.xz)  # named so when missing too
  endif()
  set(debian_tarball ${sources}/${bundled_libssh_debian_file})
  bundled_libssh_check_file("${tarball}" ${bundled_libssh_tarball_hash}
                            "(Upstream's name for it, libssh-0.10.6.tar.xz, will do too.) ${hint}")
  bundled_libssh_check_file("${debian_tarball}" ${bundled_libssh_debian_hash} "${hint}")
else()
  set(tarball ${bundled_libssh_dir}/libssh-0.10.6.tar.xz)
  set(debian_tarball ${bundled_libssh_dir}/${bundled_libssh_debian_file})
  bundled_libssh_download("${tarball}" ${bundled_libssh_tarball_hash} ${bundled_libssh_tarball_urls})
  bundled_libssh_download("${debian_tarball}" ${bundled_libssh_debian_hash} ${bundled_libssh_debian_urls})
endif()

# What the build depends on: when any of it changes, libssh is built anew.
set(bundled_libssh_options
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${bundled_libssh_prefix}
    -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_SHARED_LIBS=OFF
    -DWITH_DSA=ON
    -DWITH_GSSAPI=OFF
    -DWITH_EXAMPLES=OFF
    -DUNIT_TESTING=OFF
    -DCLIENT_TESTING=OFF
    -DSERVER_TESTING=OFF
    -DWITH_SYMBOL_VERSIONING=OFF
    -DWITH_ZLIB=ON
    -DWITH_GCRYPT=OFF
    -DWITH_MBEDTLS=OFF)
if(OPENSSL_ROOT_DIR)
  list(APPEND bundled_libssh_options -DOPENSSL_ROOT_DIR=${OPENSSL_ROOT_DIR})
endif()
if(WORKER_STATIC_CRYPTO)
  list(APPEND bundled_libssh_options -DOPENSSL_USE_STATIC_LIBS=TRUE -DZLIB_USE_STATIC_LIBS=TRUE)
endif()
if(CMAKE_OSX_ARCHITECTURES)
  list(APPEND bundled_libssh_options "-DCMAKE_OSX_ARCHITECTURES=${CMAKE_OSX_ARCHITECTURES}")
endif()
string(SHA256 bundled_libssh_stamp
       "${bundled_libssh_tarball_hash};${bundled_libssh_debian_hash};${bundled_libssh_options};${CMAKE_GENERATOR}")
set(stamp_file ${bundled_libssh_dir}/built.stamp)
if(EXISTS ${stamp_file})
  file(READ ${stamp_file} previous_stamp)
else()
  set(previous_stamp "")
endif()

if(NOT previous_stamp STREQUAL bundled_libssh_stamp OR NOT EXISTS ${bundled_libssh_prefix}/lib/cmake/libssh)
  find_program(PATCH_PROGRAM patch)
  if(NOT PATCH_PROGRAM)
    message(FATAL_ERROR "Bundled libssh: the 'patch' program is needed to apply Debian's patches.")
  endif()
  message(STATUS "Bundled libssh: building 0.10.6 with the patches of Debian ${bundled_libssh_debian_revision}")
  set(source_dir ${bundled_libssh_dir}/libssh-0.10.6)
  file(REMOVE_RECURSE ${source_dir} ${bundled_libssh_dir}/debian ${bundled_libssh_dir}/build ${bundled_libssh_prefix}
       ${stamp_file})
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION ${bundled_libssh_dir})
  file(ARCHIVE_EXTRACT INPUT "${debian_tarball}" DESTINATION ${bundled_libssh_dir})

  # Debian's series, in order: one patch name a line, '#' starts a comment.
  file(STRINGS ${bundled_libssh_dir}/debian/patches/series series_lines)
  foreach(line IN LISTS series_lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE " .*" "" patch_name "${line}")
    bundled_libssh_run("applying ${patch_name}" ${bundled_libssh_dir}/patch.log
                       ${PATCH_PROGRAM} -d ${source_dir} -p1 --batch --forward -i
                       ${bundled_libssh_dir}/debian/patches/${patch_name})
  endforeach()

  bundled_libssh_run("configuring libssh" ${bundled_libssh_dir}/configure.log
                     ${CMAKE_COMMAND} -S ${source_dir} -B ${bundled_libssh_dir}/build -G ${CMAKE_GENERATOR}
                     ${bundled_libssh_options})
  bundled_libssh_run("building libssh" ${bundled_libssh_dir}/build.log
                     ${CMAKE_COMMAND} --build ${bundled_libssh_dir}/build --target install --parallel 2)
  file(WRITE ${stamp_file} "${bundled_libssh_stamp}")
endif()

list(PREPEND CMAKE_PREFIX_PATH ${bundled_libssh_prefix})
set(libssh_DIR ${bundled_libssh_prefix}/lib/cmake/libssh CACHE PATH "libssh's CMake package" FORCE)
