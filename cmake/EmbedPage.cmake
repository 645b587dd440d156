# Compiles the page's files into the program.
#
# Included: defines fernway_embed_page() and fernway_build_frontend().
# Run as a script (cmake -DPAGE_DIR=... -DOUTPUT=... -DFUNCTION=... -P EmbedPage.cmake): writes a
# C++ source holding index.html, app.js and app.css of PAGE_DIR as byte arrays and the lookup
# function FUNCTION (namespace-qualified) over them. No tool beyond CMake is needed.

set(FERNWAY_PAGE_FILES index.html app.js app.css)

if(CMAKE_SCRIPT_MODE_FILE)
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(name IN LISTS FERNWAY_PAGE_FILES)
    if(NOT EXISTS "${PAGE_DIR}/${name}")
      message(FATAL_ERROR "page file missing: ${PAGE_DIR}/${name}")
    endif()
    file(READ "${PAGE_DIR}/${name}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    # An empty array is not valid C++: keep one byte and give the true size beside it.
    if(size EQUAL 0)
      set(hex "00")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "alignas(8) const std::uint8_t kFile${index}[] = {${bytes}};\n")
    if(name MATCHES "\\.html$")
      set(type "text/html; charset=utf-8")
    elseif(name MATCHES "\\.js$")
      set(type "text/javascript; charset=utf-8")
    else()
      set(type "text/css; charset=utf-8")
    endif()
    string(APPEND entries "    {\"/${name}\", \"${type}\", std::span<const std::uint8_t>(kFile${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${FUNCTION}")
  set(namespace "${CMAKE_MATCH_1}")
  set(function "${CMAKE_MATCH_2}")
  file(WRITE "${OUTPUT}.tmp" "// Generated from ${PAGE_DIR} by cmake/EmbedPage.cmake; do not edit.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include \"shell/page_assets.h\"

namespace ${namespace} {
namespace {

${arrays}
const std::array<shell::PageFile, ${index}> kFiles{{
${entries}}};

}  // namespace

const shell::PageFile* ${function}(std::string_view path) {
    if (path == \"/\") path = \"/index.html\";
    for (const auto& file : kFiles)
        if (file.path == path) return &file;
    return nullptr;
}

}  // namespace ${namespace}
")
  # Rewriting an unchanged source would recompile it for nothing.
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

# fernway_embed_page(<library> PAGE_DIR <dir> FUNCTION <ns::name> [DEPENDS <files or targets>...])
# A static library defining `const shell::PageFile* ns::name(std::string_view)` over the three
# page files in <dir>; rebuilt when DEPENDS change.
function(fernway_embed_page library)
  cmake_parse_arguments(ARG "" "PAGE_DIR;FUNCTION" "DEPENDS" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${library}_data.cc)
  set(inputs "")
  foreach(name IN LISTS FERNWAY_PAGE_FILES)
    list(APPEND inputs ${ARG_PAGE_DIR}/${name})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${ARG_PAGE_DIR} -DOUTPUT=${output} -DFUNCTION=${ARG_FUNCTION}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedPage.cmake
    DEPENDS ${inputs} ${ARG_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/EmbedPage.cmake
    COMMENT "Embedding the page from ${ARG_PAGE_DIR}"
    VERBATIM)
  add_library(${library} ${output})
  target_include_directories(${library} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# fernway_build_frontend(<frontend dir> <backend url> <stamp output variable>)
# Runs `npm ci` (when node_modules is missing or the lock file changed) and `npm run build` with
# VITE_BACKEND_URL set; the build reruns when any front-end source changes.
function(fernway_build_frontend dir backend_url out_var)
  find_program(NPM npm REQUIRED)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*)
  file(GLOB configs CONFIGURE_DEPENDS ${dir}/vite.config.* ${dir}/tsconfig*.json)
  set(installed ${dir}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${installed}
    COMMAND ${NPM} ci --no-audit --no-fund
    DEPENDS ${dir}/package.json ${dir}/package-lock.json
    WORKING_DIRECTORY ${dir}
    COMMENT "Installing the front end's packages (npm ci)"
    VERBATIM)
  set(dist ${dir}/dist/index.html ${dir}/dist/app.js ${dir}/dist/app.css)
  add_custom_command(
    OUTPUT ${dist}
    COMMAND ${CMAKE_COMMAND} -E env VITE_BACKEND_URL=${backend_url} ${NPM} run build
    DEPENDS ${installed} ${sources} ${configs} ${dir}/index.html ${dir}/package.json ${dir}/package-lock.json
    WORKING_DIRECTORY ${dir}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(${out_var} ${dist} PARENT_SCOPE)
endfunction()
