# Project code builds clean with these; third-party headers come in as system includes.
add_library(fernway_warnings INTERFACE)
target_compile_options(fernway_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
