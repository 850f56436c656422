"""Page modules in the running app: one module of web/src/lib bundled by Vite and
put into the app's page, where it runs over the app's own bridge."""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.join(os.path.dirname(os.path.dirname(HERE)), "web")


def bundle_page_module(module):
    """The script text of web/src/lib/<module>; it sets window.__velmoraModule."""
    with tempfile.TemporaryDirectory(prefix="velmora-bundle-") as out:
        subprocess.run(["npx", "vite", "build", "--config", os.path.join(HERE, "page_module.vite.config.mjs")],
                       cwd=WEB, env={**os.environ, "PAGE_MODULE": module, "PAGE_MODULE_OUT": out},
                       check=True, timeout=300, stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "module.js")) as f:
            return f.read() + "\nwindow.__velmoraModule = __velmoraModule;"

