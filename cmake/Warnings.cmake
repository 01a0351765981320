# Warnings as errors for every target of this project.
add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
