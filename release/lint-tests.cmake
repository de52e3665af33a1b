# The lint of the sources (ctest --preset lint, make lint): each lint of
# the files git tracks (tests/lint_test.sh), that every path the
# contributors' pages give is one git tracks or one a build makes, and the
# reading of the project's facts (below).
release_test(lint.format 300 LABELS lint FIXTURES lint.deps
             COMMAND sh ${top}/tests/lint_test.sh format)
release_test(lint.shellcheck 300 LABELS lint FIXTURES lint.deps
             COMMAND sh ${top}/tests/lint_test.sh shellcheck)
release_test(lint.pyflakes 300 LABELS lint FIXTURES lint.deps
             COMMAND sh ${top}/tests/lint_test.sh pyflakes)
# debian/upstream/signing-key.asc holds KEYS' certificates
# (release/signing/upstream-key.sh).
release_test(lint.signing-key 60 LABELS lint FIXTURES lint.deps
             COMMAND sh ${top}/release/signing/upstream-key.sh check)
release_test(lint.docs-paths 300 LABELS docs FIXTURES lint.deps
             COMMAND ${python} ${top}/tests/docs_paths_test.py CONTRIBUTING.md RELEASING.md)
# The project's facts are read from the record CMake writes, never from
# CMake's own files as text; the record holds the same facts however the
# top CMake file lays its calls out.
release_test(lint.cmake-text 60 LABELS lint COMMAND ${python} ${top}/tests/cmake_text_test.py)
# The builds a release ships are listed once and defined by their presets;
# no other file spells their names but those its list allows.
release_test(lint.build-names 60 LABELS lint COMMAND ${python} ${top}/tests/build_names_test.py)
release_test(lint.facts-record 300 LABELS lint
             COMMAND ${python} ${top}/tests/facts_test.py ${CMAKE_CURRENT_BINARY_DIR}/facts-record)
