#!/bin/bash
# Healthy when the server answers on its socket and InnoDB is ready; the
# options of the official image's script are accepted and implied.
set -euo pipefail
[[ $(mariadb --protocol=socket -N -B -e \
    "SELECT SUPPORT FROM information_schema.ENGINES WHERE ENGINE = 'InnoDB'" 2>/dev/null) =~ ^(YES|DEFAULT)$ ]]
