// Providers: connects the OpenAI, Runware, RunPod and YouTube services once. Keys and tokens go
// only to the native vault commands; the page learns only whether each is present.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { CommandBridge } from "../bridge/command-bridge";
import { openFileDialog } from "../bridge/dialogs";
import {
  CLOUD_RENDER_PREFERENCES_KEY,
  cloudRenderReadiness,
  readCloudRenderPreferences,
  type CloudRenderPreferences,
} from "../production/cloud-render";
import { browserStorage } from "../production/ffmpeg-path";
import { failureText } from "../records/errors";
import { OpenAIProviderCard } from "../studio/OpenAIProviderCard";
import { useBridge } from "./bridge-context";

/** What a dialog answers when the creator closes it: the action ends without a word. */
const CANCELLED: unique symbol = Symbol("cancelled");

const PREFLIGHT_AT_FIRST = "Preflight checks credentials and local fallback without creating a Pod.";
const NOTICE_AT_FIRST = "Keys are stored only in the operating-system credential vault.";

interface YouTubeStatus {
  clientConfigured: boolean;
  authorized: boolean;
  channelId: string | null;
  channelTitle: string | null;
}

interface ProviderStates {
  runware: boolean;
  runpod: { apiKeyConfigured: boolean };
  youtubeClient: boolean;
  youtube: YouTubeStatus;
}

const INITIAL_STATES: ProviderStates = {
  runware: false,
  runpod: { apiKeyConfigured: false },
  youtubeClient: false,
  youtube: { clientConfigured: false, authorized: false, channelId: null, channelTitle: null },
};

function flag(answer: unknown, key: string): boolean {
  return answer !== null && typeof answer === "object" && (answer as Record<string, unknown>)[key] === true;
}

function text(answer: unknown, key: string): string | null {
  const value = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>)[key] : undefined;
  return typeof value === "string" ? value : null;
}

/** The four checks, started together; the states change only when every one has answered. */
export async function readProviderStates(bridge: CommandBridge): Promise<ProviderStates> {
  const [runware, runpod, client, youtube] = await Promise.all([
    bridge.invoke("check_runware_api_key", {}),
    bridge.invoke("check_runpod_api_key", {}),
    bridge.invoke("check_youtube_oauth_client", {}),
    bridge.invoke("check_youtube_authorization", {}),
  ]);
  return {
    runware: flag(runware, "configured"),
    runpod: { apiKeyConfigured: flag(runpod, "apiKeyConfigured") },
    youtubeClient: flag(client, "configured"),
    youtube: {
      clientConfigured: flag(youtube, "clientConfigured"),
      authorized: flag(youtube, "authorized"),
      channelId: text(youtube, "channelId"),
      channelTitle: text(youtube, "channelTitle"),
    },
  };
}

/** The stored form: the record's keys in their fixed order. */
function preferencesJson(preferences: CloudRenderPreferences): string {
  const { enabledByDefault, costCapCents, maxHourlyRateCents, allowL4Fallback, localFallback } = preferences;
  return JSON.stringify({ enabledByDefault, costCapCents, maxHourlyRateCents, allowL4Fallback, localFallback });
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Typed dollars as whole cents within the limits, or undefined when the entry is not a number. */
export function dollarsToCents(typed: string, low: number, high: number): number | undefined {
  const cents = Math.round(Number(typed) * 100);
  return Number.isFinite(cents) ? clamp(cents, low, high) : undefined;
}

export function withCostCap(preferences: CloudRenderPreferences, typed: string): CloudRenderPreferences {
  const cents = dollarsToCents(typed, 1, 1000);
  return cents === undefined ? preferences : { ...preferences, costCapCents: cents };
}

export function withHourlyRate(preferences: CloudRenderPreferences, typed: string): CloudRenderPreferences {
  const cents = dollarsToCents(typed, 1, preferences.allowL4Fallback ? 100 : 22);
  return cents === undefined ? preferences : { ...preferences, maxHourlyRateCents: cents };
}

export function withHigherRates(preferences: CloudRenderPreferences, allow: boolean): CloudRenderPreferences {
  const rate = allow ? Math.max(preferences.maxHourlyRateCents, 39) : Math.min(preferences.maxHourlyRateCents, 22);
  return { ...preferences, allowL4Fallback: allow, maxHourlyRateCents: rate };
}

/**
 * A dollar field: shows the stored cents with two decimals, keeps the creator's typing while the
 * field has focus, and applies every change at once.
 */
function DollarField(props: { label: string; cents: number; max: number; onChange: (typed: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label>
      {props.label}
      <span className="duration-input">
        $
        <input
          type="number"
          aria-label={props.label}
          min={0.01}
          max={props.max}
          step={0.01}
          value={draft ?? (props.cents / 100).toFixed(2)}
          onChange={(event) => {
            setDraft(event.target.value);
            props.onChange(event.target.value);
          }}
          onBlur={() => setDraft(null)}
        />
      </span>
    </label>
  );
}

function ProviderTitle(props: { ready: boolean; caption: string; heading: string; status: string }) {
  return (
    <div className="provider-title">
      <span className={props.ready ? "provider-dot ready" : "provider-dot"} aria-hidden="true" />
      <div>
        <span>{props.caption}</span>
        <h3>{props.heading}</h3>
      </div>
      <strong>{props.status}</strong>
    </div>
  );
}

function PreviewProviders() {
  return (
    <div className="autopilot-page providers-page">
      <section className="autopilot-card">
        <h3>Provider setup is available in the installed app.</h3>
        <p>Browser previews never receive or store generation and publishing credentials.</p>
      </section>
    </div>
  );
}

export function ProvidersPage() {
  const bridge = useBridge();
  const installed = bridge.isInstalledApp();
  const storage = browserStorage();
  const [preferences, setPreferencesState] = useState<CloudRenderPreferences>(() =>
    readCloudRenderPreferences(storage?.getItem(CLOUD_RENDER_PREFERENCES_KEY)),
  );
  const [states, setStates] = useState<ProviderStates>(INITIAL_STATES);
  const [runwareKey, setRunwareKey] = useState("");
  const [runpodKey, setRunpodKey] = useState("");
  const [clientId, setClientId] = useState("");
  const [clientSecret, setClientSecret] = useState("");
  const [busy, setBusy] = useState(false);
  const [preflightNotice, setPreflightNotice] = useState(PREFLIGHT_AT_FIRST);
  const [notice, setNotice] = useState(NOTICE_AT_FIRST);
  const mounted = useRef(false);
  const shown = useRef(false);
  // Refreshes may overlap (the Runware and YouTube actions have no guard); each is numbered when it
  // starts so that one answering after a later one cannot bring back older vault states.
  const refreshes = useRef({ started: 0, applied: 0 });

  const setPreferences = (next: CloudRenderPreferences) => {
    setPreferencesState(next);
    storage?.setItem(CLOUD_RENDER_PREFERENCES_KEY, preferencesJson(next));
  };

  const refresh = async () => {
    const ticket = ++refreshes.current.started;
    const next = await readProviderStates(bridge);
    if (!mounted.current || ticket < refreshes.current.applied) return;
    refreshes.current.applied = ticket;
    setStates(next);
  };

  useEffect(() => {
    mounted.current = true;
    // Once per showing, also when the effect is run twice in development: the validated
    // preferences are written back, and the installed app reads the four states.
    if (!shown.current) {
      shown.current = true;
      storage?.setItem(CLOUD_RENDER_PREFERENCES_KEY, preferencesJson(preferences));
      if (installed) refresh().catch(() => undefined);
    }
    return () => {
      mounted.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  /**
   * An action: on success the refresh, then its notice (the refresh's failure text instead when the
   * refresh fails); the action's own failure text becomes the notice. A cancelled dialog ends it silently.
   */
  const act = async <T,>(
    work: () => Promise<T | typeof CANCELLED>,
    success?: (value: T) => string | undefined,
    afterSuccess?: () => void,
  ): Promise<void> => {
    let value: T | typeof CANCELLED;
    try {
      value = await work();
    } catch (reason) {
      if (mounted.current) setNotice(failureText(reason));
      return;
    }
    if (value === CANCELLED || !mounted.current) return;
    afterSuccess?.();
    try {
      await refresh();
    } catch (reason) {
      if (mounted.current) setNotice(failureText(reason));
      return;
    }
    const message = success?.(value);
    if (message !== undefined && mounted.current) setNotice(message);
  };

  /** The RunPod card's actions never overlap: the busy flag covers the whole action. */
  const runpodAction = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const saveRunware = () =>
    act(
      () => bridge.invoke("store_runware_api_key", { apiKey: runwareKey }),
      () => "Runware key saved securely.",
      () => setRunwareKey(""),
    );
  const removeRunware = () => act(() => bridge.invoke("delete_runware_api_key", {}));

  const saveRunpod = () =>
    runpodAction(() =>
      act(
        () => bridge.invoke("store_runpod_api_key", { apiKey: runpodKey.trim() }),
        () => "Runpod API key saved securely.",
        () => setRunpodKey(""),
      ),
    );
  const removeRunpod = () =>
    runpodAction(() =>
      act(
        () => bridge.invoke("delete_runpod_api_key", {}),
        () => "Runpod API key removed from the credential vault.",
      ),
    );
  const importRunpod = () =>
    runpodAction(() =>
      act(
        () => bridge.invoke("import_canonical_runpod_api_key", {}),
        () => "Imported this machine's canonical Runpod key into the credential vault.",
      ),
    );
  const checkConfiguration = () =>
    runpodAction(async () => {
      let runpod: { apiKeyConfigured: boolean };
      try {
        runpod = { apiKeyConfigured: flag(await bridge.invoke("check_runpod_api_key", {}), "apiKeyConfigured") };
      } catch (reason) {
        if (mounted.current) setPreflightNotice(failureText(reason));
        return;
      }
      let ffmpegReady = true;
      try {
        await bridge.invoke("check_ffmpeg", {});
      } catch {
        ffmpegReady = false;
      }
      if (!mounted.current) return;
      setStates((current) => ({ ...current, runpod }));
      setPreflightNotice(cloudRenderReadiness(preferences, runpod, ffmpegReady).message);
    });

  // Google's pages open in the system browser; their outcome is not awaited.
  const openSetupPage = (page: string) => {
    bridge.invoke("open_youtube_setup_page", { page }).catch(() => undefined);
  };

  const importClientJson = () =>
    act(
      async () => {
        const chosen = await openFileDialog(
          { multiple: false, directory: false, filters: [{ name: "Google OAuth client", extensions: ["json"] }] },
          bridge,
        );
        const path = Array.isArray(chosen) ? chosen[0] : chosen;
        if (path === null || path === undefined) return CANCELLED;
        return bridge.invoke("import_youtube_oauth_json", { path });
      },
      () => "YouTube Desktop OAuth client imported into the credential vault.",
    );

  const saveClient = () =>
    act(
      () => bridge.invoke("store_youtube_oauth_client", { clientId, clientSecret }),
      () => "YouTube OAuth client saved securely.",
      () => {
        setClientId("");
        setClientSecret("");
      },
    );
  const removeClient = () =>
    act(
      async () => {
        if (states.youtube.authorized) await bridge.invoke("disconnect_youtube", {});
        return bridge.invoke("delete_youtube_oauth_client", {});
      },
      () => "YouTube authorization and OAuth client removed from the credential vault.",
    );
  const disconnect = () =>
    act(
      () => bridge.invoke("disconnect_youtube", {}),
      () => "YouTube tokens removed. Google account access can also be revoked from your Google Account security page.",
    );
  const authorize = async () => {
    setNotice("Complete Google consent in the browser. Quorvane is waiting on a private loopback callback…");
    await act(
      () => bridge.invoke("authorize_youtube", {}),
      (identity) => `YouTube channel ${text(identity, "channelTitle") ?? ""} authorized. Tokens are stored only in the credential vault.`,
    );
  };

  if (!installed) return <PreviewProviders />;

  const runpodSaved = states.runpod.apiKeyConfigured;
  const youtubeStatus = states.youtube.authorized ? "Channel authorized" : states.youtubeClient ? "Client saved" : "Not configured";

  return (
    <div className="autopilot-page providers-page">
      <section className="autopilot-hero compact">
        <span className="tag">PRIVATE CREDENTIAL VAULT</span>
        <h2>Connect production once.</h2>
        <p>{notice}</p>
      </section>
      <div className="provider-stack">
        <OpenAIProviderCard />
        <Card>
          <ProviderTitle
            ready={states.runware}
            caption="MEDIA PRODUCTION"
            heading="Runware"
            status={states.runware ? "Connected" : "Not connected"}
          />
          <p>Economical image, video, audio, and enhancement jobs. The key is never returned to the interface.</p>
          <input
            type="password"
            aria-label="Runware API key"
            placeholder="Runware API key"
            autoComplete="off"
            spellCheck={false}
            value={runwareKey}
            onChange={(event) => setRunwareKey(event.target.value)}
          />
          <div className="provider-actions">
            <button type="button" className="primary" disabled={runwareKey.trim() === ""} onClick={() => void saveRunware()}>
              Save key
            </button>
            {states.runware ? (
              <button type="button" onClick={() => void removeRunware()}>
                Remove
              </button>
            ) : null}
          </div>
        </Card>
        <Card extraClass="cloud-render-card">
          <ProviderTitle
            ready={runpodSaved}
            caption="CLOUD RENDERING · COMMUNITY POD"
            heading="Runpod Community GPU"
            status={runpodSaved ? "API key saved" : "Not connected"}
          />
          <p>
            Cheapest-first ladder: A5000 → 3090. Explicit higher-rate consent adds A40 → A6000 → L4. Every returned rate is
            checked before work, and every Pod is terminated when the job finishes, fails, or is cancelled.
          </p>
          <label>
            Runpod API key
            <input
              type="password"
              placeholder={runpodSaved ? "Enter a replacement key" : "Runpod API key"}
              autoComplete="off"
              spellCheck={false}
              value={runpodKey}
              onChange={(event) => setRunpodKey(event.target.value)}
            />
          </label>
          <div className="provider-actions">
            <button type="button" className="primary" disabled={busy || runpodKey.trim() === ""} onClick={() => void saveRunpod()}>
              {busy ? "Working…" : "Save key securely"}
            </button>
            {runpodSaved ? (
              <button type="button" disabled={busy} onClick={() => void removeRunpod()}>
                Remove
              </button>
            ) : (
              <button type="button" disabled={busy} onClick={() => void importRunpod()}>
                Import configured key
              </button>
            )}
          </div>
          <div className="cloud-render-settings">
            <div>
              <label>
                <input
                  type="checkbox"
                  checked={preferences.enabledByDefault}
                  onChange={(event) => setPreferences({ ...preferences, enabledByDefault: event.target.checked })}
                />
                Use Cloud Render by default
              </label>
              <small>Every paid Pod still requires a successful preflight and a cost ceiling before creation.</small>
            </div>
            <div>
              <DollarField
                label="Maximum cloud spend per render"
                cents={preferences.costCapCents}
                max={10}
                onChange={(typed) => setPreferences(withCostCap(preferences, typed))}
              />
            </div>
            <div>
              <DollarField
                label="Maximum hourly Pod rate"
                cents={preferences.maxHourlyRateCents}
                max={preferences.allowL4Fallback ? 1 : 0.22}
                onChange={(typed) => setPreferences(withHourlyRate(preferences, typed))}
              />
              <small>A5000/3090 ceiling is capped at $0.22/hr.</small>
            </div>
            <div>
              <label>
                <input
                  type="checkbox"
                  checked={preferences.allowL4Fallback}
                  onChange={(event) => setPreferences(withHigherRates(preferences, event.target.checked))}
                />
                Allow higher-rate GPU fallbacks
              </label>
              <small>
                Explicit consent adds A40, A6000, then L4. L4 may cost about $0.39/hr and is tried only after the cheaper
                Community GPUs.
              </small>
            </div>
            <div>
              <label>
                <input
                  type="checkbox"
                  checked={preferences.localFallback}
                  onChange={(event) => setPreferences({ ...preferences, localFallback: event.target.checked })}
                />
                Allow local FFmpeg fallback
              </label>
              <small>
                Fallback is used only before cloud completion or after a confirmed cloud failure—never to hide an unknown Pod
                state.
              </small>
            </div>
          </div>
          <div className="cloud-render-preflight">
            <strong>Safe job lifecycle</strong>
            <p>
              Queued and running jobs save their Pod/job ID. Resume polls that same job instead of submitting a duplicate.
              Cancel remains “requested” until Runpod confirms termination.
            </p>
            <button type="button" disabled={busy} onClick={() => void checkConfiguration()}>
              Check configuration
            </button>
          </div>
          <p className="provider-notice" role="status">
            {preflightNotice}
          </p>
          <small>
            Checking configuration does not create a Pod. The API key is never returned to this interface or stored in the
            episode database. The app also supports this machine's canonical Runpod credential file.
          </small>
        </Card>
        <Card>
          <ProviderTitle ready={states.youtube.authorized} caption="PUBLISHING" heading="YouTube OAuth" status={youtubeStatus} />
          <p>
            Enable YouTube Data API v3 and create a Desktop OAuth client. Google then asks you to choose and authorize the owner
            channel in your browser. Quorvane requests only video upload and channel identity access.
          </p>
          <ol className="youtube-setup-steps">
            <li>Enable YouTube Data API v3 in a Google Cloud project.</li>
            <li>Create OAuth credentials with application type Desktop app.</li>
            <li>Download the client JSON and import it below.</li>
          </ol>
          <div className="youtube-helper-actions">
            <button type="button" onClick={() => openSetupPage("enable-api")}>
              1. Enable YouTube API ↗
            </button>
            <button type="button" onClick={() => openSetupPage("create-client")}>
              2. Create Desktop client ↗
            </button>
            <button type="button" onClick={() => void importClientJson()}>
              3. Import downloaded JSON…
            </button>
          </div>
          <button type="button" className="provider-guide-link" onClick={() => openSetupPage("guide")}>
            Open Google’s official desktop authorization guide ↗
          </button>
          <div className="or-divider">OR ENTER IT MANUALLY</div>
          <input
            aria-label="OAuth client ID"
            placeholder="OAuth client ID"
            autoComplete="off"
            value={clientId}
            onChange={(event) => setClientId(event.target.value)}
          />
          <input
            type="password"
            aria-label="OAuth client secret"
            placeholder="OAuth client secret"
            autoComplete="off"
            spellCheck={false}
            value={clientSecret}
            onChange={(event) => setClientSecret(event.target.value)}
          />
          <div className="provider-actions">
            <button
              type="button"
              className="primary"
              disabled={clientId.trim() === "" || clientSecret.trim() === ""}
              onClick={() => void saveClient()}
            >
              Save OAuth client
            </button>
            {states.youtubeClient ? (
              <button type="button" onClick={() => void removeClient()}>
                Remove client
              </button>
            ) : null}
          </div>
          {states.youtubeClient ? (
            <div className="youtube-authorization-panel">
              {states.youtube.authorized ? (
                <>
                  <p>
                    Authorized channel: <strong>{states.youtube.channelTitle}</strong>
                    <br />
                    <small>{states.youtube.channelId}</small>
                  </p>
                  <button type="button" onClick={() => void disconnect()}>
                    Disconnect channel
                  </button>
                </>
              ) : (
                <button type="button" className="primary" onClick={() => void authorize()}>
                  Authorize owner channel in Google ↗
                </button>
              )}
            </div>
          ) : null}
        </Card>
      </div>
    </div>
  );
}


function Card(props: { extraClass?: string; children: ReactNode }) {
  return (
    <section className={props.extraClass ? `autopilot-card provider-connect ${props.extraClass}` : "autopilot-card provider-connect"}>
      {props.children}
    </section>
  );
}
