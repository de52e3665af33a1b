# The lint of the sources (ctest --preset lint, make lint): each lint of
# the files git tracks (tests/lint_test.sh), and that every path the
# contributors' pages give is one git tracks or one a build makes.
release_test(lint.format 300 LABELS lint FIXTURES lint.deps
             COMMAND sh ${top}/tests/lint_test.sh format)
release_test(lint.shellcheck 300 LABELS lint FIXTURES lint.deps
             COMMAND sh ${top}/tests/lint_test.sh shellcheck)
release_test(lint.pyflakes 300 LABELS lint FIXTURES lint.deps
             COMMAND sh ${top}/tests/lint_test.sh pyflakes)
release_test(lint.docs-paths 300 LABELS docs FIXTURES lint.deps
             COMMAND ${python} ${top}/tests/docs_paths_test.py CONTRIBUTING.md RELEASING.md)
