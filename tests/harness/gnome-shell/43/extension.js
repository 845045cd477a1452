/* exported init enable disable */
// Only ever installed into the private home of tests/harness/with-gnome.sh:
// unsafe mode opens org.gnome.Shell.Eval to the test, which asks the shell
// which window is active and where it lies, as no other interface says.
function init() {}

function enable() {
    global.context.unsafe_mode = true;
}

function disable() {
    global.context.unsafe_mode = false;
}
