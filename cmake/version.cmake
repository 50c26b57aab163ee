# The version of every deliverable, read before project() by this tree and by tests/fuzz, which is
# a project of its own.
set(CALVOR_VERSION 0.2.0)
