# Code signing of the build's executables.
#
#   ferne_sign_executable(<target> [TEAM <team identifier>])
#
# After each link, ferne-sign writes a detached signature "<executable>.sig" made by the local
# development CA (created once outside the source tree: FERNE_DEV_CA_DIR, default
# $XDG_DATA_HOME/ferne-dev-ca). The team identifier becomes the signing certificate's subject OU,
# which the broker's peer requirement checks; it defaults to FERNE_SIGNING_TEAM.
# Set FERNE_CODE_SIGNING=OFF to build unsigned executables.

option(FERNE_CODE_SIGNING "Sign the build's executables with the development CA" ON)
set(FERNE_SIGNING_TEAM "FERNEDEV01" CACHE STRING "Team identifier the development CA signs with")
set(FERNE_DEV_CA_DIR "" CACHE PATH "Directory of the development CA (empty: $FERNE_DEV_CA_DIR or $XDG_DATA_HOME/ferne-dev-ca)")

function(ferne_sign_executable target)
  cmake_parse_arguments(A "" "TEAM" "" ${ARGN})
  if(NOT FERNE_CODE_SIGNING)
    return()
  endif()
  if(NOT A_TEAM)
    set(A_TEAM ${FERNE_SIGNING_TEAM})
  endif()
  set(ca_dir_arguments)
  if(FERNE_DEV_CA_DIR)
    set(ca_dir_arguments --ca-dir ${FERNE_DEV_CA_DIR})
  endif()
  add_dependencies(${target} ferne-sign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:ferne-sign> sign --team ${A_TEAM} ${ca_dir_arguments} $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} for team ${A_TEAM}"
    VERBATIM)
endfunction()
