// The OpenAI key card: stores, checks and removes the key through the native credential commands.
// The key never comes back to the page; the field is never filled from stored data.
import { useEffect, useRef, useState } from "react";
import { useBridge } from "../producer/bridge-context";

const CHECKING = "Checking the credential vault…";
const PREVIEW_NOTICE = "Provider setup is available in the installed Quorvane app.";
const SAVED = "OpenAI API key is saved in the credential vault.";
const MISSING = "Add an OpenAI API key to enable live image generation.";
const UNREADABLE = "Could not read the credential vault. Try again.";

/** A rejection's text when it is one, else the card's own sentence. */
function rejectionOr(reason: unknown, fallback: string): string {
  return typeof reason === "string" ? reason : fallback;
}

export function OpenAIProviderCard() {
  const bridge = useBridge();
  const installed = bridge.isInstalledApp();
  const [keyText, setKeyText] = useState("");
  const [configured, setConfigured] = useState(false);
  const [working, setWorking] = useState(false);
  const [notice, setNotice] = useState(installed ? CHECKING : PREVIEW_NOTICE);
  const mounted = useRef(false);
  const checkedOnOpen = useRef(false);
  // Each check and each removal takes a number; a check's answer counts only while nothing newer has
  // started, so a vault read from before a save or a removal never overwrites what followed it.
  const latestStep = useRef(0);

  const check = async () => {
    const step = ++latestStep.current;
    try {
      const status = (await bridge.invoke("check_openai_api_key", {})) as { configured?: unknown } | null;
      if (!mounted.current || step !== latestStep.current) return;
      const saved = status?.configured === true;
      setConfigured(saved);
      setNotice(saved ? SAVED : MISSING);
    } catch {
      if (!mounted.current || step !== latestStep.current) return;
      setConfigured(false);
      setNotice(UNREADABLE);
    }
  };

  useEffect(() => {
    mounted.current = true;
    // Once per showing, also when the effect is run twice in development.
    if (installed && !checkedOnOpen.current) {
      checkedOnOpen.current = true;
      void check();
    }
    return () => {
      mounted.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = async () => {
    const trimmed = keyText.trim();
    if (trimmed === "" || working) return;
    setWorking(true);
    setNotice("Saving securely…");
    try {
      await bridge.invoke("store_openai_api_key", { apiKey: trimmed });
      if (!mounted.current) return;
      setKeyText("");
      await check();
    } catch (reason) {
      if (mounted.current) setNotice(rejectionOr(reason, "Could not save the OpenAI API key."));
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  const remove = async () => {
    if (working) return;
    setWorking(true);
    latestStep.current += 1;
    try {
      await bridge.invoke("delete_openai_api_key", {});
      if (!mounted.current) return;
      setKeyText("");
      setConfigured(false);
      setNotice("OpenAI API key removed from the credential vault.");
    } catch (reason) {
      if (mounted.current) setNotice(rejectionOr(reason, "Could not remove the OpenAI API key."));
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  return (
    <>
      <section className="welcome compact">
        <span className="tag">BRING YOUR OWN KEYS</span>
        <h2>Providers, without lock-in.</h2>
        <p>Keys are stored in the credential vault—not projects, SQLite, logs, analytics, or cloud accounts.</p>
      </section>
      <div className="provider-layout">
        <section className="provider-card">
          {configured ? <span className="provider-status connected">● Key saved</span> : <span className="provider-status">No key saved</span>}
          <h3>OpenAI Images</h3>
          <p>
            Creates high-quality PNG scene art with <code>gpt-image-2</code>.
          </p>
          {installed ? (
            <form
              onSubmit={(event) => {
                event.preventDefault();
                void save();
              }}
            >
              <label>
                OpenAI API key
                <input
                  type="password"
                  autoComplete="off"
                  spellCheck={false}
                  value={keyText}
                  placeholder={configured ? "Enter a replacement key" : "sk-…"}
                  onChange={(event) => setKeyText(event.target.value)}
                />
              </label>
              <div className="provider-actions">
                <button type="submit" className="primary" disabled={working || keyText.trim() === ""}>
                  {working ? "Working…" : configured ? "Replace key" : "Save key securely"}
                </button>
                {configured ? (
                  <button type="button" className="danger-button" disabled={working} onClick={() => void remove()}>
                    Remove key
                  </button>
                ) : null}
                <button type="button" className="text-link" disabled={working} onClick={() => void check()}>
                  Check status
                </button>
              </div>
            </form>
          ) : (
            <div className="installed-app-callout compact-callout">
              <strong>Installed app required</strong>
              <p>Browser preview cannot access the credential vault.</p>
            </div>
          )}
          {notice !== "" ? (
            <div className="notice-row">
              <p className="provider-notice" role="status">
                {notice}
              </p>
              <button type="button" className="dismiss-button" onClick={() => setNotice("")}>
                Dismiss
              </button>
            </div>
          ) : null}
          <small>The key is sent only to the native credential command. It is never returned to this screen or stored in a project.</small>
        </section>
        <section className="provider-card quiet-card">
          <span className="provider-status connected">● Available</span>
          <h3>Local FFmpeg</h3>
          <p>Export combines your ordered scene images and optional audio into a real MP4.</p>
          <small>No provider key or external request required.</small>
        </section>
      </div>
    </>
  );
}
