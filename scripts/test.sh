#!/usr/bin/env bash
# Builds everything and runs the whole test suite. The store tests run against
# a throwaway PostgreSQL cluster that scripts/with-test-store.sh starts for the
# run and always stops; here they must not skip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
LOOPSENSE_REQUIRE_STORE=1 bash scripts/with-test-store.sh --sql tests/data/store_fixture.sql \
  ctest --test-dir build --output-on-failure -j"$(nproc)"
