# One warning list for every target of the project.
add_library(kestrow_warnings INTERFACE)
add_library(Kestrow::warnings ALIAS kestrow_warnings)
target_compile_options(kestrow_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wno-unused-parameter>)
