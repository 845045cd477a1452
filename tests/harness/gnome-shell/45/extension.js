// Only ever installed into the private home of tests/harness/with-gnome.sh:
// unsafe mode opens org.gnome.Shell.Eval to the test, which asks the shell
// which window is active and where it lies, as no other interface says.
// GNOME Shell 45 and later load extensions as ES modules.
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

export default class WavelengthLabTestExtension extends Extension {
    enable() {
        global.context.unsafe_mode = true;
    }

    disable() {
        global.context.unsafe_mode = false;
    }
}
