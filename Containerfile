# The server in a container: built on Debian 12, run on the slim image with
# only the run-time libraries, as an unprivileged user.
#
#   docker build -t velund .
#   podman build --format docker -t velund .   (keeps HEALTHCHECK)
#
# Both base images are build arguments, so the image can be built where the
# public ones cannot be pulled (scripts/container-test.sh builds on a local
# Debian 12 image made with mmdebstrap).
ARG BUILD_IMAGE=debian:bookworm
ARG BASE_IMAGE=debian:bookworm-slim

FROM ${BUILD_IMAGE} AS build
ENV DEBIAN_FRONTEND=noninteractive
RUN apt-get update \
 && apt-get install -y --no-install-recommends \
        g++ cmake ninja-build pkg-config \
        libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev \
        libmariadb-dev libctemplate-dev libssl-dev \
 && rm -rf /var/lib/apt/lists/*
WORKDIR /src
# Only what the server's build reads, so that a change to the pages, tests
# or documents does not compile everything again.
COPY CMakeLists.txt ./
COPY src/ src/
COPY scripts/check-layers.sh scripts/
RUN cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
 && ninja -C build velund \
 && strip build/velund

FROM ${BASE_IMAGE}
ENV DEBIAN_FRONTEND=noninteractive
# ca-certificates: the mail provider's certificate is checked; tzdata: TZ
# gives the time of the log and of the codes' expiry. Podman does not create
# /.dockerenv; without it the server would look for the database on
# 127.0.0.1 instead of DB_MARIADB_HOST.
RUN apt-get update \
 && apt-get install -y --no-install-recommends \
        libmariadb3 libboost-url1.81.0 libctemplate3 libssl3 ca-certificates tzdata \
 && apt-get clean \
 && rm -rf /var/lib/apt/lists/* \
 && useradd --system --uid 10001 --user-group --home-dir /app --no-create-home velund \
 && mkdir -p /app/log \
 && chown velund:velund /app/log \
 && touch /.dockerenv
WORKDIR /app
COPY scripts/container-healthcheck.sh /app/healthcheck.sh
COPY --from=build /src/build/velund /app/velund
# A library missing from the list above fails the build here, not the start.
RUN ! ldd /app/velund | grep 'not found'
COPY templates/ /app/templates/
COPY static/ /app/static/
USER velund
VOLUME /app/log
EXPOSE 8080
# The orderly stop finishes requests and sends queued mails before exit;
# give it the time (stop_grace_period in compose.yaml, docker stop -t 90).
STOPSIGNAL SIGTERM
HEALTHCHECK --interval=30s --timeout=5s --start-period=60s --retries=3 CMD ["/app/healthcheck.sh"]
ENTRYPOINT ["/app/velund"]
