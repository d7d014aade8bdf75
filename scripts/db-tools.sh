# shellcheck shell=bash
# Shared by scripts/backup.sh and scripts/restore.sh; sourced, not run.
#
# Two ways to reach the database:
# - local (default): the mariadb clients of this machine connect to
#   127.0.0.1:APP_MARIADB_PORT (default 3306) as DB_MARIADB_USER, like the
#   server outside a container;
# - compose (--compose): the clients inside the database container of the
#   compose stack whose compose.yaml lies in --dir (default: this checkout);
#   the container's own MARIADB_* variables give user and passwords.
# Settings come from the environment, else from the env file: --env FILE,
# default DIR/.env (compose) or DIR/.env when present (local).

db_mode=local
db_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
db_env_file=
db_engine=
db_container=
db_password_file=

# shellcheck disable=SC2034  # db_shift is read by the sourcing script
# db_option NAME VALUE: takes one of the shared options; returns 1 when NAME
# is not one of them. Sets db_shift to the number of arguments used.
db_option() {
    db_shift=1
    case $1 in
        --compose) db_mode=compose ;;
        --dir) db_dir=$(cd "${2:?--dir needs a folder}" && pwd); db_shift=2 ;;
        --env) db_env_file=${2:?--env needs a file}; db_shift=2 ;;
        *) return 1 ;;
    esac
}

# db_setting NAME [DEFAULT]: the value from the environment, else from the
# env file (NAME=value lines, "#" comments, no quoting), else DEFAULT.
db_setting() {
    local name=$1 default=${2:-} line value=
    if [[ -n "${!name:-}" ]]; then
        printf '%s' "${!name}"
        return
    fi
    local file=${db_env_file:-$db_dir/.env}
    if [[ -r $file ]]; then
        while IFS= read -r line || [[ -n $line ]]; do
            [[ $line == "$name="* ]] && value=${line#"$name="}
        done <"$file"
    fi
    printf '%s' "${value:-$default}"
}

db_fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# db_setup: checks what the chosen way needs; finds the database container.
db_setup() {
    if [[ $db_mode == compose ]]; then
        db_engine=${CONTAINER_ENGINE:-}
        if [[ -z $db_engine ]]; then
            if command -v docker >/dev/null && docker info >/dev/null 2>&1; then
                db_engine=docker
            else
                db_engine=podman
            fi
        fi
        command -v "$db_engine" >/dev/null || db_fail "neither docker nor podman found (CONTAINER_ENGINE)"
        # Docker Compose and podman-compose both label the containers with
        # the service name and the folder of compose.yaml.
        db_container=$("$db_engine" ps -q \
            --filter "label=com.docker.compose.project.working_dir=$db_dir" \
            --filter "label=com.docker.compose.service=db" | head -n 1)
        [[ -n $db_container ]] || db_fail "no running database container of the stack in $db_dir (docker compose up -d db)"
    else
        command -v mariadb >/dev/null || db_fail "the mariadb client is missing (apt-get install mariadb-client)"
        [[ -n $(db_setting DB_MARIADB_USER) ]] || db_fail "DB_MARIADB_USER is not set (environment or --env FILE)"
        [[ -n $(db_setting DB_MARIADB_DATABASE) ]] || db_fail "DB_MARIADB_DATABASE is not set (environment or --env FILE)"
        # The password goes to the clients in a file only this user can
        # read, never on a command line.
        db_password_file=$(mktemp)
        trap 'rm -f "$db_password_file"' EXIT
        printf '[client]\nhost=127.0.0.1\nport=%s\nuser=%s\npassword=%s\n' \
            "$(db_setting APP_MARIADB_PORT 3306)" "$(db_setting DB_MARIADB_USER)" \
            "$(db_setting DB_MARIADB_PASSWORD)" >"$db_password_file"
    fi
}

# db_database: the database of the server.
db_database() {
    if [[ $db_mode == compose ]]; then
        # shellcheck disable=SC2016  # expanded inside the container
        "$db_engine" exec "$db_container" sh -c 'printf %s "$MARIADB_DATABASE"'
    else
        db_setting DB_MARIADB_DATABASE
    fi
}

# db_run AS PROGRAM ARGS...: runs a mariadb client program with standard
# input and output passed through. AS is "user" (the server's database user)
# or "root" (compose only: the container's root, which may create databases).
db_run() {
    local as=$1
    shift
    if [[ $db_mode == compose ]]; then
        # shellcheck disable=SC2016  # expanded inside the container
        local user='"$MARIADB_USER"' password='"$MARIADB_PASSWORD"'
        # shellcheck disable=SC2016
        if [[ $as == root ]]; then user=root password='"$MARIADB_ROOT_PASSWORD"'; fi
        # shellcheck disable=SC2016  # expanded inside the container
        "$db_engine" exec -i "$db_container" sh -c \
            "MYSQL_PWD=$password exec \"\$0\" -u$user \"\$@\"" "$@"
    else
        local program=$1
        shift
        "$program" --defaults-extra-file="$db_password_file" "$@"
    fi
}
