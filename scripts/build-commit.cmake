# Writes OUTPUT, a header that defines NX_BUILD_COMMIT: the commit of the
# source tree SOURCE_DIR that a build is made from (git's short form), with
# "-dirty" when tracked files of the tree differ from it, or "unknown" when
# SOURCE_DIR is not the top of a git clone (a tarball) or git (GIT) is
# missing. Run at each build; the header is written only when its text
# changes, so that nothing is compiled again for it otherwise.
#
#   cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE [-DGIT=PATH] -P build-commit.cmake
set(commit "unknown")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel --short HEAD
    OUTPUT_VARIABLE said RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" said "${said}")
    list(LENGTH said parts)
    if(parts EQUAL 2)
      list(GET said 0 top)
      list(GET said 1 head)
      file(REAL_PATH "${SOURCE_DIR}" source)
      file(REAL_PATH "${top}" top)
      # A tarball unpacked inside another clone is no build of that clone.
      if(top STREQUAL source AND head MATCHES "^[0-9a-f]+$")
        set(commit "${head}")
        # Changes to tracked files, staged or not, make the build another
        # than the commit's; untracked files (build trees, notes) do not.
        # Without optional locks git never writes the clone's index, which a
        # git command of someone working in the clone may be holding. When
        # git cannot tell, the tree is not said to be clean.
        execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" --no-optional-locks status --porcelain
                                --untracked-files=no
          OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
        if(NOT status EQUAL 0 OR NOT changes STREQUAL "")
          string(APPEND commit "-dirty")
        endif()
      endif()
    endif()
  endif()
endif()
set(text "// Made by scripts/build-commit.cmake at each build.\n#define NX_BUILD_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
