#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the local run and
# the benchmarks need, but only what is missing; quiet when all is there.
# Then the node modules of the browser tests, when they are not there yet.
#
#   scripts/install-deps.sh              everything of the tree
#   scripts/install-deps.sh PACKAGE...   only these packages (for a script
#                                        with needs of its own)
set -euo pipefail
cd "$(dirname "$0")/.."

own_list=0
if (($# > 0)); then own_list=1; fi
packages=(
    build-essential cmake ninja-build pkg-config g++
    libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev libmariadb-dev libctemplate-dev libssl-dev libgtest-dev googletest
    mariadb-server mariadb-client python3-aiosmtpd python3-icalendar tzdata openssl curl
    chromium wrk gnuplot-nox clang libclang-rt-14-dev slowhttptest
    poppler-utils
)
if ((own_list)); then packages=("$@"); fi
# Node may come from elsewhere than Debian; its npm must not be replaced.
if ((!own_list)) && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
    packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ]]; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "install-deps: installing ${missing[*]}"
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq </dev/null >/dev/null
    "${sudo[@]}" apt-get install -y -qq -o Dpkg::Use-Pty=0 "${missing[@]}" </dev/null >/dev/null
fi

if ((!own_list)) && [[ -f tests/browser/package.json && ! -d tests/browser/node_modules ]]; then
    echo "install-deps: installing the node modules of the browser tests"
    (
        cd tests/browser
        if [[ -f package-lock.json ]]; then
            npm ci --no-audit --no-fund --loglevel=error </dev/null >/dev/null
        else
            npm install --no-audit --no-fund --loglevel=error </dev/null >/dev/null
        fi
    )
fi
