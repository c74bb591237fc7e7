<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AccountControls</name>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Register</source>
        <translation>Registrieren</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Login failed: %1</source>
        <translation>Anmeldung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Playing as &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>Spielt als &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Enter username and password</source>
        <translation>Benutzername und Passwort eingeben</translation>
    </message>
    <message>
        <source>Registering...</source>
        <translation>Registrierung läuft...</translation>
    </message>
    <message>
        <source>Logging in...</source>
        <translation>Anmeldung läuft...</translation>
    </message>
    <message>
        <source>Logged in as %1</source>
        <translation>Angemeldet als %1</translation>
    </message>
    <message>
        <source>Logged out</source>
        <translation>Abgemeldet</translation>
    </message>
    <message>
        <source>Registration failed: %1</source>
        <translation>Registrierung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Signed out: the server no longer knows the session of %1. Sign in again.</source>
        <translation>Abgemeldet: Der Server kennt die Sitzung von %1 nicht mehr. Melde dich erneut an.</translation>
    </message>
</context>
<context>
    <name>AuthClient</name>
    <message>
        <source>Invalid launch token</source>
        <translation>Ungültiges Start-Token</translation>
    </message>
    <message>
        <source>the server sent no session</source>
        <translation>der Server hat keine Sitzung gesendet</translation>
    </message>
    <message>
        <source>Request failed: the server answered with a redirect, which is not followed</source>
        <translation>Anfrage fehlgeschlagen: Der Server hat mit einer Weiterleitung geantwortet, der nicht gefolgt wird</translation>
    </message>
    <message>
        <source>the server answered with a redirect, which is not followed</source>
        <translation>der Server hat mit einer Weiterleitung geantwortet, der nicht gefolgt wird</translation>
    </message>
    <message>
        <source>You are not signed in.</source>
        <translation>Du bist nicht angemeldet.</translation>
    </message>
    <message>
        <source>The current password is wrong.</source>
        <translation>Das aktuelle Passwort ist falsch.</translation>
    </message>
    <message>
        <source>Your session has ended; sign in again.</source>
        <translation>Deine Sitzung ist beendet; melde dich erneut an.</translation>
    </message>
    <message>
        <source>The server sent an invalid session.</source>
        <translation>Der Server hat eine ungültige Sitzung gesendet.</translation>
    </message>
    <message>
        <source>the server&apos;s answer is too large</source>
        <translation>die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>the server did not answer in time</source>
        <translation>der Server hat nicht rechtzeitig geantwortet</translation>
    </message>
    <message>
        <source>the server sent an invalid session</source>
        <translation>der Server hat eine ungültige Sitzung gesendet</translation>
    </message>
    <message>
        <source>the server no longer accepts the session</source>
        <translation>der Server nimmt die Sitzung nicht mehr an</translation>
    </message>
</context>
<context>
    <name>BoundedReply</name>
    <message>
        <source>Manifest download failed: only http and https addresses are accepted</source>
        <translation>Herunterladen des Manifests fehlgeschlagen: Nur http- und https-Adressen werden angenommen</translation>
    </message>
    <message>
        <source>Request failed: only http and https addresses are accepted</source>
        <translation>Anfrage fehlgeschlagen: Nur http- und https-Adressen werden angenommen</translation>
    </message>
    <message>
        <source>Skin download failed: only http and https addresses are accepted</source>
        <translation>Herunterladen des Skins fehlgeschlagen: Nur http- und https-Adressen werden angenommen</translation>
    </message>
    <message>
        <source>Model download failed: only http and https addresses are accepted</source>
        <translation>Herunterladen des Modells fehlgeschlagen: Nur http- und https-Adressen werden angenommen</translation>
    </message>
    <message>
        <source>Runtime download failed: only http and https addresses are accepted</source>
        <translation>Herunterladen der Laufzeitumgebung fehlgeschlagen: Nur http- und https-Adressen werden angenommen</translation>
    </message>
    <message>
        <source>only http and https addresses are accepted</source>
        <translation>nur http- und https-Adressen werden angenommen</translation>
    </message>
    <message>
        <source>Update download failed: only http and https addresses are accepted</source>
        <translation>Herunterladen des Updates fehlgeschlagen: Nur http- und https-Adressen werden angenommen</translation>
    </message>
    <message>
        <source>Manifest download failed: the server&apos;s answer is too large</source>
        <translation>Herunterladen des Manifests fehlgeschlagen: Die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>Login failed: the server&apos;s answer is too large</source>
        <translation>Anmeldung fehlgeschlagen: Die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>Request failed: the server&apos;s answer is too large</source>
        <translation>Anfrage fehlgeschlagen: Die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>Skin download failed: the server&apos;s answer is too large</source>
        <translation>Herunterladen des Skins fehlgeschlagen: Die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>Model download failed: the server&apos;s answer is too large</source>
        <translation>Herunterladen des Modells fehlgeschlagen: Die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>Runtime download failed: the server&apos;s answer is too large</source>
        <translation>Herunterladen der Laufzeitumgebung fehlgeschlagen: Die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>the server&apos;s answer is too large</source>
        <translation>die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>Update download failed: the server&apos;s answer is too large</source>
        <translation>Herunterladen des Updates fehlgeschlagen: Die Antwort des Servers ist zu groß</translation>
    </message>
    <message>
        <source>Not enough free disk space for the Java runtime (%1 MB needed)</source>
        <translation>Nicht genug freier Speicherplatz für die Java-Laufzeitumgebung (%1 MB benötigt)</translation>
    </message>
    <message>
        <source>Not enough free disk space for the launcher update (%1 MB needed)</source>
        <translation>Nicht genug freier Speicherplatz für das Launcher-Update (%1 MB benötigt)</translation>
    </message>
    <message>
        <source>Not enough free disk space for the game version (%1 MB needed)</source>
        <translation>Nicht genug freier Speicherplatz für die Spielversion (%1 MB benötigt)</translation>
    </message>
</context>
<context>
    <name>ConsolePane</name>
    <message>
        <source>Console</source>
        <translation>Konsole</translation>
    </message>
    <message>
        <source>Find (Ctrl+F)</source>
        <translation>Suchen (Strg+F)</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>Show only lines with…</source>
        <translation>Nur Zeilen mit…</translation>
    </message>
    <message>
        <source>Copy all</source>
        <translation>Alles kopieren</translation>
    </message>
    <message>
        <source>Save as…</source>
        <translation>Speichern unter…</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Open logs folder</source>
        <translation>Protokollordner öffnen</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>No match</source>
        <translation>Kein Treffer</translation>
    </message>
    <message>
        <source>Save the console</source>
        <translation>Konsole speichern</translation>
    </message>
    <message>
        <source>Log files (*.log)</source>
        <translation>Protokolldateien (*.log)</translation>
    </message>
    <message>
        <source>Saved to %1</source>
        <translation>Gespeichert in %1</translation>
    </message>
    <message>
        <source>More</source>
        <translation>Mehr</translation>
    </message>
</context>
<context>
    <name>CrashDiagnosis</name>
    <message>
        <source>The game could not start</source>
        <translation>Das Spiel konnte nicht starten</translation>
    </message>
    <message>
        <source>The game stopped unexpectedly</source>
        <translation>Das Spiel wurde unerwartet beendet</translation>
    </message>
    <message>
        <source>Profile &apos;%1&apos; has an option Java does not know: %2. Remove it from the profile&apos;s extra JVM arguments.</source>
        <translation>Profil „%1“ enthält eine Option, die Java nicht kennt: %2. Entferne sie aus den zusätzlichen JVM-Argumenten des Profils.</translation>
    </message>
    <message>
        <source>The game was started with an option Java does not know: %1.</source>
        <translation>Das Spiel wurde mit einer Option gestartet, die Java nicht kennt: %1.</translation>
    </message>
    <message>
        <source>Java could not reserve the memory that profile &apos;%1&apos; asks for. Lower the profile&apos;s maximum memory.</source>
        <translation>Java konnte den Speicher, den Profil „%1“ verlangt, nicht reservieren. Verringere den maximalen Speicher des Profils.</translation>
    </message>
    <message>
        <source>Java could not reserve the memory the game asks for. Play with a profile that asks for less memory.</source>
        <translation>Java konnte den Speicher, den das Spiel verlangt, nicht reservieren. Spiele mit einem Profil, das weniger Speicher verlangt.</translation>
    </message>
    <message>
        <source>The game ran out of memory. Raise the maximum memory of profile &apos;%1&apos;.</source>
        <translation>Dem Spiel ist der Speicher ausgegangen. Erhöhe den maximalen Speicher von Profil „%1“.</translation>
    </message>
    <message>
        <source>The game ran out of memory. Play with a profile that gives it more memory.</source>
        <translation>Dem Spiel ist der Speicher ausgegangen. Spiele mit einem Profil, das ihm mehr Speicher gibt.</translation>
    </message>
    <message>
        <source>This game version was built for a newer Java than the one that started it. Use the launcher&apos;s own Java runtime (Java path &quot;java&quot; in Settings) or a newer Java.</source>
        <translation>Diese Spielversion wurde für ein neueres Java gebaut als das, mit dem sie gestartet wurde. Nutze die Java-Laufzeit des Launchers (Java-Pfad „java“ in den Einstellungen) oder ein neueres Java.</translation>
    </message>
    <message>
        <source>Java could not be started. Check the Java path in Settings.</source>
        <translation>Java konnte nicht gestartet werden. Prüfe den Java-Pfad in den Einstellungen.</translation>
    </message>
    <message>
        <source>The game stopped with exit code %1. Its last lines are below.</source>
        <translation>Das Spiel wurde mit dem Code %1 beendet. Seine letzten Zeilen stehen unten.</translation>
    </message>
    <message>
        <source>Exit code: %1</source>
        <translation>Exit-Code: %1</translation>
    </message>
    <message>
        <source>Last lines:</source>
        <translation>Letzte Zeilen:</translation>
    </message>
</context>
<context>
    <name>CrashPanel</name>
    <message>
        <source>Show console</source>
        <translation>Konsole zeigen</translation>
    </message>
    <message>
        <source>Open logs folder</source>
        <translation>Protokollordner öffnen</translation>
    </message>
    <message>
        <source>Copy details</source>
        <translation>Details kopieren</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>Download</name>
    <message>
        <source>no data received for %1 seconds</source>
        <translation>seit %1 Sekunden keine Daten empfangen</translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation>Schreiben nicht möglich: %1</translation>
    </message>
    <message>
        <source>unexpected answer %1 from the server</source>
        <translation>unerwartete Antwort %1 vom Server</translation>
    </message>
    <message>
        <source>connection lost</source>
        <translation>Verbindung verloren</translation>
    </message>
    <message>
        <source>connection lost after %1 attempts</source>
        <translation>Verbindung nach %1 Versuchen verloren</translation>
    </message>
    <message>
        <source>the download made no progress for %1 seconds</source>
        <translation>seit %1 Sekunden kein Fortschritt beim Herunterladen</translation>
    </message>
    <message>
        <source>the server keeps sending other parts of the file than those asked for</source>
        <translation>der Server sendet immer wieder andere Teile der Datei als die angefragten</translation>
    </message>
    <message>
        <source>the download did not complete in %1 attempts</source>
        <translation>der Download wurde in %1 Versuchen nicht fertig</translation>
    </message>
    <message>
        <source>too many redirects (more than %1)</source>
        <translation>zu viele Weiterleitungen (mehr als %1)</translation>
    </message>
    <message>
        <source>the server redirected a secure address to an insecure one</source>
        <translation>der Server hat eine sichere Adresse auf eine unsichere weitergeleitet</translation>
    </message>
</context>
<context>
    <name>GameLauncher</name>
    <message>
        <source>Version not installed</source>
        <translation>Version nicht installiert</translation>
    </message>
    <message>
        <source>Failed to start java — check java path in settings</source>
        <translation>Java konnte nicht gestartet werden — prüfe den Java-Pfad in den Einstellungen</translation>
    </message>
    <message>
        <source>Cannot create %1</source>
        <translation>%1 kann nicht angelegt werden</translation>
    </message>
    <message>
        <source>The log file stopped: %1</source>
        <translation>Die Protokolldatei wurde angehalten: %1</translation>
    </message>
    <message>
        <source>No log file: %1</source>
        <translation>Keine Protokolldatei: %1</translation>
    </message>
</context>
<context>
    <name>GameLog</name>
    <message>
        <source>The log file reached %1; later lines are not written to it</source>
        <translation>Die Protokolldatei hat %1 erreicht; spätere Zeilen werden nicht mehr hineingeschrieben</translation>
    </message>
    <message>
        <source>The log is open already</source>
        <translation>Das Protokoll ist bereits geöffnet</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message numerus="yes">
        <source>[log] %n line(s) left out: the disk could not keep up</source>
        <translation>
            <numerusform>[log] %n Zeile ausgelassen: die Festplatte kam nicht nach</numerusform>
            <numerusform>[log] %n Zeilen ausgelassen: die Festplatte kam nicht nach</numerusform>
        </translation>
    </message>
    <message>
        <source>The logs folder %1 is a link out of the game folder; nothing is written there</source>
        <translation>Der Log-Ordner %1 ist ein Link aus dem Spielordner hinaus; dort wird nichts geschrieben</translation>
    </message>
</context>
<context>
    <name>GameProcess</name>
    <message>
        <source>  (working dir: %1)</source>
        <translation>  (Arbeitsordner: %1)</translation>
    </message>
    <message>
        <source>FAILED TO START: %1 — check the java path in Settings</source>
        <translation>START FEHLGESCHLAGEN: %1 — prüfe den Java-Pfad in den Einstellungen</translation>
    </message>
    <message>
        <source>process CRASHED (code %1)</source>
        <translation>Prozess ABGESTÜRZT (Code %1)</translation>
    </message>
    <message>
        <source>process exited (code %1)</source>
        <translation>Prozess beendet (Code %1)</translation>
    </message>
</context>
<context>
    <name>InstallVerifier</name>
    <message>
        <source>The Java runtime folder %1 leads elsewhere through a link; it was neither checked nor changed.</source>
        <translation>Der Ordner der Java-Laufzeit %1 führt über einen Link woandershin; er wurde weder geprüft noch verändert.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Tarnwick Launcher %1</source>
        <translation>Tarnwick Launcher %1</translation>
    </message>
    <message>
        <source>Settings saved</source>
        <translation>Einstellungen gespeichert</translation>
    </message>
    <message>
        <source>Offline - no cached manifest (%1)</source>
        <translation>Offline - keine gespeicherte Versionsliste (%1)</translation>
    </message>
    <message>
        <source>Offline - using cached version list</source>
        <translation>Offline - gespeicherte Versionsliste wird verwendet</translation>
    </message>
    <message numerus="yes">
        <source>%n versions available</source>
        <translation>
            <numerusform>%n Version verfügbar</numerusform>
            <numerusform>%n Versionen verfügbar</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking for versions...</source>
        <translation>Suche nach Versionen...</translation>
    </message>
    <message>
        <source>Offline - the version list&apos;s signature does not verify</source>
        <translation>Offline - die Signatur der Versionsliste lässt sich nicht bestätigen</translation>
    </message>
</context>
<context>
    <name>NewsArticlePage</name>
    <message>
        <source>Copy the whole article</source>
        <translation>Ganzen Artikel kopieren</translation>
    </message>
    <message>
        <source>This article is too long to show in full: its first %1 of %2 characters are shown.</source>
        <translation>Dieser Artikel ist zu lang, um ihn ganz anzuzeigen: Die ersten %1 von %2 Zeichen werden gezeigt.</translation>
    </message>
    <message>
        <source>← Back</source>
        <translation>← Zurück</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Article</source>
        <translation>Artikel</translation>
    </message>
</context>
<context>
    <name>NewsListPage</name>
    <message>
        <source>No news yet - check back after the next release.</source>
        <translation>Noch keine Neuigkeiten - schau nach der nächsten Version wieder vorbei.</translation>
    </message>
    <message>
        <source>Click to read</source>
        <translation>Zum Lesen klicken</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Fetch the version list again (F5)</source>
        <translation>Versionsliste erneut abrufen (F5)</translation>
    </message>
    <message>
        <source>News</source>
        <translation>Neuigkeiten</translation>
    </message>
</context>
<context>
    <name>PlayBar</name>
    <message>
        <source>Checking for versions...</source>
        <translation>Suche nach Versionen...</translation>
    </message>
    <message>
        <source>PLAY</source>
        <translation>SPIELEN</translation>
    </message>
    <message>
        <source>Log in to play</source>
        <translation>Zum Spielen anmelden</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>Download-Fortschritt</translation>
    </message>
    <message>
        <source>Version or profile to play</source>
        <translation>Zu spielende Version oder Profil</translation>
    </message>
    <message>
        <source>Play %1</source>
        <translation>%1 spielen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Läuft</translation>
    </message>
</context>
<context>
    <name>PlayFlow</name>
    <message>
        <source>Download failed: %1</source>
        <translation>Download fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Game exited with code %1 - see Console</source>
        <translation>Spiel mit Code %1 beendet - siehe Konsole</translation>
    </message>
    <message>
        <source>Updating %1...</source>
        <translation>%1 wird aktualisiert...</translation>
    </message>
    <message>
        <source>Downloading %1...</source>
        <translation>%1 wird heruntergeladen...</translation>
    </message>
    <message>
        <source>Downloading Java runtime (one-time)...</source>
        <translation>Java-Laufzeit wird heruntergeladen (einmalig)...</translation>
    </message>
    <message>
        <source>%1 installed - launching...</source>
        <translation>%1 installiert - wird gestartet...</translation>
    </message>
    <message>
        <source>Java runtime installed</source>
        <translation>Java-Laufzeit installiert</translation>
    </message>
    <message>
        <source>Checking %1...</source>
        <translation>%1 wird geprüft...</translation>
    </message>
    <message>
        <source>Download cancelled</source>
        <translation>Download abgebrochen</translation>
    </message>
    <message>
        <source>Game closed</source>
        <translation>Spiel beendet</translation>
    </message>
    <message>
        <source>Running %1</source>
        <translation>%1 läuft</translation>
    </message>
    <message>
        <source>Downloading Java runtime (step %1 of %2)</source>
        <translation>Java-Laufzeit wird heruntergeladen (Schritt %1 von %2)</translation>
    </message>
    <message>
        <source>Downloading Java runtime</source>
        <translation>Java-Laufzeit wird heruntergeladen</translation>
    </message>
    <message>
        <source>Updating %1 (step %2 of %3)</source>
        <translation>%1 wird aktualisiert (Schritt %2 von %3)</translation>
    </message>
    <message>
        <source>Downloading %1 (step %2 of %3)</source>
        <translation>%1 wird heruntergeladen (Schritt %2 von %3)</translation>
    </message>
    <message>
        <source>Updating %1</source>
        <translation>%1 wird aktualisiert</translation>
    </message>
    <message>
        <source>Downloading %1</source>
        <translation>%1 wird heruntergeladen</translation>
    </message>
    <message>
        <source>%1 of %2 MB</source>
        <translation>%1 von %2 MB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 - %2</source>
        <translation>%1 - %2</translation>
    </message>
    <message>
        <source>%1 MB/s</source>
        <translation>%1 MB/s</translation>
    </message>
    <message>
        <source>%1 kB/s</source>
        <translation>%1 kB/s</translation>
    </message>
    <message>
        <source>%1 - %2, %3</source>
        <translation>%1 - %2, %3</translation>
    </message>
    <message>
        <source>about %1 s left</source>
        <translation>noch etwa %1 s</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>noch etwa %1 min</translation>
    </message>
    <message>
        <source>%1 - %2, %3, %4</source>
        <translation>%1 - %2, %3, %4</translation>
    </message>
    <message>
        <source>Connection lost - retrying (%1 of %2)...</source>
        <translation>Verbindung verloren - neuer Versuch (%1 von %2)...</translation>
    </message>
    <message>
        <source>No game session (%1): the game starts offline</source>
        <translation>Keine Spielsitzung (%1): das Spiel startet offline</translation>
    </message>
    <message>
        <source>The account changed before the game started - press PLAY again</source>
        <translation>Das Konto hat sich vor dem Spielstart geändert - drücke erneut SPIELEN</translation>
    </message>
    <message>
        <source>Can&apos;t reach the server - playing offline (single-player only)</source>
        <translation>Server nicht erreichbar - Offline-Spiel (nur Einzelspieler)</translation>
    </message>
    <message>
        <source>Getting a game session for %1...</source>
        <translation>Spielsitzung für %1 wird geholt...</translation>
    </message>
    <message>
        <source>Starting %1...</source>
        <translation>%1 wird gestartet...</translation>
    </message>
</context>
<context>
    <name>ProfileEditorPage</name>
    <message>
        <source> MB</source>
        <translation> MB</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>Game version:</source>
        <translation>Spielversion:</translation>
    </message>
    <message>
        <source>Xms</source>
        <translation>Xms</translation>
    </message>
    <message>
        <source>Xmx</source>
        <translation>Xmx</translation>
    </message>
    <message>
        <source>Memory:</source>
        <translation>Speicher:</translation>
    </message>
    <message>
        <source>-XX:+UseG1GC -XX:MaxGCPauseMillis=50 ...</source>
        <translation>-XX:+UseG1GC -XX:MaxGCPauseMillis=50 ...</translation>
    </message>
    <message>
        <source>Extra JVM args:</source>
        <translation>Zusätzliche JVM-Argumente:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Initial memory (Xms)</source>
        <translation>Anfangsspeicher (Xms)</translation>
    </message>
    <message>
        <source>Maximum memory (Xmx)</source>
        <translation>Höchstspeicher (Xmx)</translation>
    </message>
</context>
<context>
    <name>ProfileManager</name>
    <message>
        <source>Profile name cannot be empty</source>
        <translation>Der Profilname darf nicht leer sein</translation>
    </message>
    <message>
        <source>Xms cannot be greater than Xmx</source>
        <translation>Xms darf nicht größer als Xmx sein</translation>
    </message>
    <message>
        <source>Xms must be at least 32 MB</source>
        <translation>Xms muss mindestens 32 MB betragen</translation>
    </message>
    <message>
        <source>Quotes are not allowed in JVM args</source>
        <translation>Anführungszeichen sind in JVM-Argumenten nicht erlaubt</translation>
    </message>
    <message>
        <source>A profile with this name already exists</source>
        <translation>Ein Profil mit diesem Namen gibt es schon</translation>
    </message>
    <message>
        <source>Profile names cannot begin with &quot;version:&quot;</source>
        <translation>Profilnamen dürfen nicht mit &quot;version:&quot; beginnen</translation>
    </message>
</context>
<context>
    <name>ProfilePage</name>
    <message>
        <source>Profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Re-check what the auth server has for this account</source>
        <translation>Erneut abfragen, was der Anmeldeserver für dieses Konto hat</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Ändern</translation>
    </message>
    <message>
        <source>Your uuid is permanent - skins and models stay with it across renames.</source>
        <translation>Deine UUID bleibt immer gleich - Skins und Modelle bleiben auch nach einer Umbenennung erhalten.</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Aussehen</translation>
    </message>
    <message>
        <source>Drag to rotate, scroll to zoom.</source>
        <translation>Ziehen zum Drehen, scrollen zum Zoomen.</translation>
    </message>
    <message>
        <source>Change skin...</source>
        <translation>Skin ändern...</translation>
    </message>
    <message>
        <source>Change model...</source>
        <translation>Modell ändern...</translation>
    </message>
    <message>
        <source>Skin: 64x64 or 128x128 PNG (standard MC skins work). Model: BlockBench .bbmodel with box UV; groups named head, arm_l, arm_r, leg_l, leg_r animate.</source>
        <translation>Skin: PNG mit 64x64 oder 128x128 (übliche MC-Skins funktionieren). Modell: BlockBench-.bbmodel mit Box-UV; Gruppen namens head, arm_l, arm_r, leg_l, leg_r werden animiert.</translation>
    </message>
    <message>
        <source>UUID: %1</source>
        <translation>UUID: %1</translation>
    </message>
    <message>
        <source>No skin uploaded (default look).</source>
        <translation>Kein Skin hochgeladen (Standardaussehen).</translation>
    </message>
    <message>
        <source>Skin active.</source>
        <translation>Skin aktiv.</translation>
    </message>
    <message>
        <source>No custom model (default character).</source>
        <translation>Kein eigenes Modell (Standardfigur).</translation>
    </message>
    <message numerus="yes">
        <source>Custom model active (%n cubes).</source>
        <translation>
            <numerusform>Eigenes Modell aktiv (%n Würfel).</numerusform>
            <numerusform>Eigenes Modell aktiv (%n Würfel).</numerusform>
        </translation>
    </message>
    <message>
        <source>Log in first.</source>
        <translation>Bitte zuerst anmelden.</translation>
    </message>
    <message>
        <source>Enter a username.</source>
        <translation>Gib einen Benutzernamen ein.</translation>
    </message>
    <message>
        <source>Username updated.</source>
        <translation>Benutzername geändert.</translation>
    </message>
    <message>
        <source>Select skin</source>
        <translation>Skin auswählen</translation>
    </message>
    <message>
        <source>PNG images (*.png)</source>
        <translation>PNG-Bilder (*.png)</translation>
    </message>
    <message>
        <source>Select model</source>
        <translation>Modell auswählen</translation>
    </message>
    <message>
        <source>BlockBench model (*.bbmodel *.json)</source>
        <translation>BlockBench-Modell (*.bbmodel *.json)</translation>
    </message>
    <message>
        <source>Uploading...</source>
        <translation>Wird hochgeladen...</translation>
    </message>
    <message>
        <source>Cannot read file.</source>
        <translation>Die Datei kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Skin uploaded.</source>
        <translation>Skin hochgeladen.</translation>
    </message>
    <message>
        <source>Model uploaded.</source>
        <translation>Modell hochgeladen.</translation>
    </message>
    <message>
        <source>Can&apos;t reach the server - appearance not loaded</source>
        <translation>Server nicht erreichbar - Aussehen nicht geladen</translation>
    </message>
    <message>
        <source>3D preview</source>
        <translation>3D-Vorschau</translation>
    </message>
    <message>
        <source>The skin is larger than %1x%1 pixels; showing the default look.</source>
        <translation>Der Skin ist größer als %1x%1 Pixel; das Standardaussehen wird gezeigt.</translation>
    </message>
    <message>
        <source>The model draws more than %1 cubes; showing the default character.</source>
        <translation>Das Modell zeichnet mehr als %1 Würfel; die Standardfigur wird gezeigt.</translation>
    </message>
    <message>
        <source>The skin file is larger than %1 KiB, the most the server accepts.</source>
        <translation>Die Skin-Datei ist größer als %1 KiB, mehr nimmt der Server nicht an.</translation>
    </message>
    <message>
        <source>The model file is larger than %1 KiB, the most the server accepts.</source>
        <translation>Die Modelldatei ist größer als %1 KiB, mehr nimmt der Server nicht an.</translation>
    </message>
    <message>
        <source>Password and account</source>
        <translation>Passwort und Konto</translation>
    </message>
    <message>
        <source>Current password</source>
        <translation>Aktuelles Passwort</translation>
    </message>
    <message>
        <source>New password</source>
        <translation>Neues Passwort</translation>
    </message>
    <message>
        <source>Repeat new password</source>
        <translation>Neues Passwort wiederholen</translation>
    </message>
    <message>
        <source>Change password</source>
        <translation>Passwort ändern</translation>
    </message>
    <message>
        <source>Deleting the account removes it from the server with its skin and model.</source>
        <translation>Beim Löschen wird das Konto mit seinem Skin und seinem Modell vom Server entfernt.</translation>
    </message>
    <message>
        <source>Delete account</source>
        <translation>Konto löschen</translation>
    </message>
    <message>
        <source>Password changed. Other computers signed in to this account are signed out.</source>
        <translation>Passwort geändert. Andere Computer, die mit diesem Konto angemeldet sind, wurden abgemeldet.</translation>
    </message>
    <message>
        <source>The account was deleted.</source>
        <translation>Das Konto wurde gelöscht.</translation>
    </message>
    <message>
        <source>You are not signed in.</source>
        <translation>Du bist nicht angemeldet.</translation>
    </message>
    <message>
        <source>Enter your current password.</source>
        <translation>Gib dein aktuelles Passwort ein.</translation>
    </message>
    <message>
        <source>Enter a new password.</source>
        <translation>Gib ein neues Passwort ein.</translation>
    </message>
    <message>
        <source>The new passwords do not match.</source>
        <translation>Die neuen Passwörter stimmen nicht überein.</translation>
    </message>
    <message>
        <source>Changing the password...</source>
        <translation>Das Passwort wird geändert...</translation>
    </message>
    <message>
        <source>Delete the account %1 for good? Its skin and model are deleted with it. Enter its password to confirm.</source>
        <translation>Das Konto %1 endgültig löschen? Sein Skin und sein Modell werden mit gelöscht. Gib zur Bestätigung sein Passwort ein.</translation>
    </message>
    <message>
        <source>Deleting the account...</source>
        <translation>Das Konto wird gelöscht...</translation>
    </message>
</context>
<context>
    <name>ProfilesListPage</name>
    <message>
        <source>%1  -  %2  Xmx %3 MB</source>
        <translation>%1  -  %2  Xmx %3 MB</translation>
    </message>
    <message>
        <source>%1  -  %2  Xmx %3 MB  %4</source>
        <translation>%1  -  %2  Xmx %3 MB  %4</translation>
    </message>
    <message>
        <source>Profiles</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>Neues Profil</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Spielen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>← Back</source>
        <translation>← Zurück</translation>
    </message>
    <message>
        <source>A profile picks the version to play and how to launch it (memory, JVM flags). Double-click to edit. Session arguments (username/token) are managed by the launcher and cannot be overridden.</source>
        <translation>Ein Profil legt die Spielversion fest und wie sie gestartet wird (Speicher, JVM-Optionen). Doppelklick zum Bearbeiten. Die Sitzungsargumente (Benutzername/Token) verwaltet der Launcher; sie lassen sich nicht überschreiben.</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
</context>
<context>
    <name>RuntimeManager</name>
    <message>
        <source>Runtime download failed: %1</source>
        <translation>Download der Laufzeit fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Runtime download failed: another runtime download is still running</source>
        <translation>Download der Laufzeit fehlgeschlagen: ein anderer Download der Laufzeit läuft noch</translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation>Schreiben nicht möglich: %1</translation>
    </message>
    <message>
        <source>Runtime download failed: no published checksum for the runtime archive</source>
        <translation>Download der Laufzeit fehlgeschlagen: keine veröffentlichte Prüfsumme für das Laufzeitarchiv</translation>
    </message>
    <message>
        <source>Runtime download failed: the archive does not match its published checksum</source>
        <translation>Download der Laufzeit fehlgeschlagen: das Archiv passt nicht zu seiner veröffentlichten Prüfsumme</translation>
    </message>
    <message>
        <source>Could not extract Java runtime</source>
        <translation>Die Java-Laufzeit konnte nicht entpackt werden</translation>
    </message>
    <message>
        <source>Runtime archive had unexpected layout</source>
        <translation>Das Laufzeitarchiv ist unerwartet aufgebaut</translation>
    </message>
    <message>
        <source>Could not finalize runtime install</source>
        <translation>Die Installation der Laufzeit konnte nicht abgeschlossen werden</translation>
    </message>
    <message>
        <source>Runtime archive refused: it unpacks to more than a Java runtime holds</source>
        <translation>Archiv der Laufzeitumgebung abgelehnt: Es entpackt mehr, als eine Java-Laufzeitumgebung enthält</translation>
    </message>
    <message>
        <source>Download failed: %1</source>
        <translation>Download fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Could not finalize runtime install: another launcher is installing the runtime right now</source>
        <translation>Die Installation der Laufzeit konnte nicht abgeschlossen werden: ein anderer Launcher installiert die Laufzeit gerade</translation>
    </message>
</context>
<context>
    <name>SessionKeeper</name>
    <message>
        <source>Show launcher</source>
        <translation>Launcher anzeigen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Tarnwick is still running. Quit the launcher and end the game?</source>
        <translation>Tarnwick läuft noch. Den Launcher beenden und das Spiel beenden?</translation>
    </message>
    <message>
        <source>Keep playing</source>
        <translation>Weiterspielen</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Manifest URL:</source>
        <translation>Manifest-Adresse:</translation>
    </message>
    <message>
        <source>Auth server:</source>
        <translation>Anmeldeserver:</translation>
    </message>
    <message>
        <source>Java path:</source>
        <translation>Java-Pfad:</translation>
    </message>
    <message>
        <source>Game directory:</source>
        <translation>Spielordner:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>The game directory cannot be changed while a download is running. Save again once it has finished.</source>
        <translation>Das Spielverzeichnis kann nicht geändert werden, während ein Download läuft. Nach seinem Ende erneut speichern.</translation>
    </message>
    <message>
        <source>After PLAY:</source>
        <translation>Nach SPIELEN:</translation>
    </message>
    <message>
        <source>Keep the launcher open</source>
        <translation>Launcher geöffnet lassen</translation>
    </message>
    <message>
        <source>Minimise the launcher</source>
        <translation>Launcher minimieren</translation>
    </message>
    <message>
        <source>Hide the launcher until the game closes</source>
        <translation>Launcher bis zum Ende des Spiels ausblenden</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>News</source>
        <translation>Neuigkeiten</translation>
    </message>
    <message>
        <source>Profiles</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>Profile</source>
        <translation>Profil</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Console</source>
        <translation>Konsole</translation>
    </message>
    <message>
        <source>Toggle debug console (game stdout/stderr)</source>
        <translation>Debug-Konsole ein-/ausblenden (stdout/stderr des Spiels)</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>Cannot lock %1</source>
        <translation>%1 kann nicht gesperrt werden</translation>
    </message>
    <message>
        <source>Another launcher is running but does not answer</source>
        <translation>Ein anderer Launcher läuft, antwortet aber nicht</translation>
    </message>
    <message>
        <source>Cannot listen on %1: %2</source>
        <translation>Auf %1 kann nicht gewartet werden: %2</translation>
    </message>
</context>
<context>
    <name>SkinPreview3D</name>
    <message>
        <source>3D preview unavailable on this display</source>
        <translation>3D-Vorschau auf diesem Bildschirm nicht verfügbar</translation>
    </message>
</context>
<context>
    <name>UpdateFlow</name>
    <message>
        <source>Updating launcher to %1...</source>
        <translation>Launcher wird auf %1 aktualisiert...</translation>
    </message>
    <message>
        <source>Launcher %1 is available - update it with your package manager</source>
        <translation>Launcher %1 ist verfügbar - aktualisiere ihn mit deiner Paketverwaltung</translation>
    </message>
    <message>
        <source>Launcher update failed: %1</source>
        <translation>Aktualisierung des Launchers fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Restarting...</source>
        <translation>Neustart...</translation>
    </message>
    <message>
        <source>Launcher %1 is ready - it restarts when the game closes</source>
        <translation>Launcher %1 ist bereit - er startet neu, sobald das Spiel beendet ist</translation>
    </message>
</context>
<context>
    <name>UpdateManager</name>
    <message>
        <source>Checksum mismatch on launcher update</source>
        <translation>Prüfsumme der Launcher-Aktualisierung stimmt nicht</translation>
    </message>
    <message>
        <source>Could not stage full update</source>
        <translation>Die vollständige Aktualisierung konnte nicht bereitgestellt werden</translation>
    </message>
    <message>
        <source>Could not stage update</source>
        <translation>Die Aktualisierung konnte nicht bereitgestellt werden</translation>
    </message>
</context>
<context>
    <name>VerifyFilesPanel</name>
    <message>
        <source>Verify installed files</source>
        <translation>Installierte Dateien prüfen</translation>
    </message>
    <message>
        <source>Read every installed game version and the Java runtime again and mark what is damaged for a new install</source>
        <translation>Alle installierten Spielversionen und die Java-Laufzeit erneut lesen und Beschädigtes zur Neuinstallation vormerken</translation>
    </message>
    <message>
        <source>Verifying installed files... %1%</source>
        <translation>Installierte Dateien werden geprüft... %1%</translation>
    </message>
    <message>
        <source>All installed files are intact.</source>
        <translation>Alle installierten Dateien sind in Ordnung.</translation>
    </message>
    <message>
        <source>Damaged: %1. PLAY installs them again.</source>
        <translation>Beschädigt: %1. SPIELEN installiert sie neu.</translation>
    </message>
    <message>
        <source>The Java runtime was damaged and has been removed. PLAY installs it again.</source>
        <translation>Die Java-Laufzeit war beschädigt und wurde entfernt. SPIELEN installiert sie neu.</translation>
    </message>
    <message>
        <source>Damaged: %1 and the Java runtime, which has been removed. PLAY installs them again.</source>
        <translation>Beschädigt: %1 und die Java-Laufzeit, die entfernt wurde. SPIELEN installiert sie neu.</translation>
    </message>
</context>
<context>
    <name>VersionLabel</name>
    <message>
        <source>%1  (update available)</source>
        <translation>%1  (Aktualisierung verfügbar)</translation>
    </message>
    <message>
        <source>%1  (installed)</source>
        <translation>%1  (installiert)</translation>
    </message>
    <message>
        <source>%1  (damaged - will download again)</source>
        <translation>%1  (beschädigt - wird neu heruntergeladen)</translation>
    </message>
</context>
<context>
    <name>ManifestStore</name>
    <message>
        <source>Invalid manifest</source>
        <translation>Ungültige Versionsliste</translation>
    </message>
    <message>
        <source>Offline - the version list has too many entries</source>
        <translation>Offline - die Versionsliste hat zu viele Einträge</translation>
    </message>
    <message>
        <source>Offline - the version list is older than the one already seen</source>
        <translation>Offline - die Versionsliste ist älter als die schon bekannte</translation>
    </message>
    <message>
        <source>The version list has too many entries</source>
        <translation>Die Versionsliste hat zu viele Einträge</translation>
    </message>
</context>
<context>
    <name>VersionInstaller</name>
    <message>
        <source>Checksum mismatch — download corrupted</source>
        <translation>Prüfsumme stimmt nicht — Download beschädigt</translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation>Schreiben nicht möglich: %1</translation>
    </message>
</context>
</TS>
