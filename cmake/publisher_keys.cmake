# The publisher's public keys that an updater carries. KAV_PUBLISHER_KEYS
# names up to two key files as `kav-pack keygen` writes them (DER
# SubjectPublicKeyInfo of a P-256 point): the publisher's key and, during a
# change of keys, the next one. Without any, the updater checks no signature
# (a build for tests and demonstrations, which must not be shipped).
set(KAV_PUBLISHER_KEYS "" CACHE STRING
    "Public key files (;-list of up to two, as kav-pack keygen writes them) whose signature the updater requires")

# The DER of a P-256 public key up to its point's coordinates: SEQUENCE,
# id-ecPublicKey, prime256v1, BIT STRING, uncompressed point.
set(_kav_public_key_prefix "3059301306072a8648ce3d020106082a8648ce3d03010703420004")

# kav_publisher_keys_source(OUT KEY_FILE...) writes to OUT a source that
# defines kav::app::BuiltInPublisherKeys() (src/app/publisher_keys.h) with the
# keys of the files; a file that is not such a key stops the configuration.
function(kav_publisher_keys_source out)
  list(LENGTH ARGN count)
  if(count GREATER 2)
    message(FATAL_ERROR "KAV_PUBLISHER_KEYS names ${count} key files; an updater carries at most two "
                        "(the publisher's key and the next one during a change of keys)")
  endif()
  set(keys "")
  foreach(file IN LISTS ARGN)
    if(NOT IS_ABSOLUTE "${file}")
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    endif()
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "publisher key file ${file} does not exist")
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    string(SUBSTRING "${hex}" 0 54 prefix)
    # The form alone does not make a key: a point that is not on the curve
    # verifies nothing, and a publisher's only key damaged so would ship an
    # updater that refuses every set. OpenSSL reads the point and checks it.
    set(on_curve 1)
    if(digits EQUAL 182 AND prefix STREQUAL "${_kav_public_key_prefix}")
      find_program(KAV_OPENSSL_FOR_KEYS openssl)
      if(NOT KAV_OPENSSL_FOR_KEYS)
        message(FATAL_ERROR "publisher key files are checked with openssl, which is not installed")
      endif()
      execute_process(COMMAND ${KAV_OPENSSL_FOR_KEYS} pkey -pubin -inform DER -in "${file}" -noout
                      RESULT_VARIABLE on_curve_status OUTPUT_QUIET ERROR_QUIET)
      if(NOT on_curve_status EQUAL 0)
        set(on_curve 0)
      endif()
    endif()
    if(NOT digits EQUAL 182 OR NOT prefix STREQUAL "${_kav_public_key_prefix}" OR NOT on_curve)
      message(FATAL_ERROR "publisher key file ${file} is not a P-256 public key in DER SubjectPublicKeyInfo form "
                          "(91 bytes, a point on the curve), as `kav-pack keygen` writes it; `openssl pkey -in KEY -pubout -outform DER` "
                          "makes one from a private key")
    endif()
    string(SUBSTRING "${hex}" 54 128 point)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${point}")
    string(APPEND keys "        {{${bytes}}},  // ${file}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${out}" CONTENT "// Made by cmake/publisher_keys.cmake; do not edit.
#include \"app/publisher_keys.h\"

namespace kav::app {

const platform::PublisherKeys& BuiltInPublisherKeys() {
    static const platform::PublisherKeys keys = {
@keys@    };
    return keys;
}

}  // namespace kav::app
" @ONLY)
endfunction()
