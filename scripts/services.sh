# Sourced by scripts/test.sh: starts the services the tests rely on and stops them by PID.
# Each service writes its log under $VELTRANO_SERVICES_DIR so a failing run can be read afterwards.

services_start() {
  VELTRANO_SERVICES_DIR=$(mktemp -d /tmp/veltrano-services.XXXXXX)
  export VELTRANO_SERVICES_DIR
  SERVICE_PIDS=""
}

services_stop() {
  for pid in $SERVICE_PIDS; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  SERVICE_PIDS=""
}
