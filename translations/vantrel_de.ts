<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Vantrel</source>
        <translation>Über Vantrel</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Licence: %1</source>
        <translation>Lizenz: %1</translation>
    </message>
    <message>
        <source>Project page</source>
        <translation>Projektseite</translation>
    </message>
    <message>
        <source>Run language models with Ollama. Messages go to %1.</source>
        <translation>Sprachmodelle mit Ollama ausführen. Nachrichten gehen an %1.</translation>
    </message>
    <message>
        <source>Run language models on this computer with Ollama.</source>
        <translation>Sprachmodelle mit Ollama auf diesem Computer ausführen.</translation>
    </message>
</context>
<context>
    <name>AppState</name>
    <message>
        <source>Could not save the conversation: %1</source>
        <translation>Die Unterhaltung konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Download a model first, then you can chat with it.</source>
        <translation>Laden Sie zuerst ein Modell herunter, dann können Sie damit chatten.</translation>
    </message>
</context>
<context>
    <name>AttachmentChips</name>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
    <message>
        <source>Attached files</source>
        <translation>Angehängte Dateien</translation>
    </message>
</context>
<context>
    <name>AttachmentFolder</name>
    <message>
        <source>Only a file can be attached.</source>
        <translation>Nur Dateien können angehängt werden.</translation>
    </message>
    <message>
        <source>The file is too large to attach.</source>
        <translation>Die Datei ist zu groß, um sie anzuhängen.</translation>
    </message>
</context>
<context>
    <name>AttachmentReader</name>
    <message>
        <source>%1 could not be read: %2.</source>
        <translation>%1 konnte nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>%1 is not what its name says.</source>
        <translation>%1 ist nicht das, was sein Name angibt.</translation>
    </message>
    <message>
        <source>%1 is not an image or a text document.</source>
        <translation>%1 ist weder ein Bild noch ein Textdokument.</translation>
    </message>
    <message>
        <source>it has more than 100 million pixels</source>
        <translation>das Bild hat mehr als 100 Millionen Pixel</translation>
    </message>
    <message>
        <source>it is damaged</source>
        <translation>die Datei ist beschädigt</translation>
    </message>
    <message>
        <source>it is protected by a password</source>
        <translation>die Datei ist durch ein Passwort geschützt</translation>
    </message>
    <message>
        <source>%1 has no text to read (it may be a scan).</source>
        <translation>%1 enthält keinen lesbaren Text (vielleicht ist es ein Scan).</translation>
    </message>
    <message>
        <source>%1 is larger than 20 MB.</source>
        <translation>%1 ist größer als 20 MB.</translation>
    </message>
    <message>
        <source>At most 10 files can go with one message.</source>
        <translation>An eine Nachricht können höchstens 10 Dateien angehängt werden.</translation>
    </message>
    <message>
        <source>Files on one message can be at most 20 MB in all.</source>
        <translation>Die Dateien einer Nachricht dürfen zusammen höchstens 20 MB groß sein.</translation>
    </message>
    <message>
        <source>%1 is about %L2 tokens, more than this model&apos;s context of %L3. Raise the context length or attach less.</source>
        <translation>%1 umfasst etwa %L2 Token, mehr als die %L3 Token, die der Kontext dieses Modells fasst. Erhöhen Sie die Kontextlänge oder hängen Sie weniger an.</translation>
    </message>
    <message>
        <source>the PDF reader is not installed</source>
        <translation>das Programm zum Lesen von PDF-Dateien ist nicht installiert</translation>
    </message>
</context>
<context>
    <name>BannerRow</name>
    <message>
        <source>Start server</source>
        <translation>Server starten</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Ausblenden</translation>
    </message>
</context>
<context>
    <name>CertificateTrust</name>
    <message>
        <source>The certificate has expired.</source>
        <translation>Das Zertifikat ist abgelaufen.</translation>
    </message>
    <message>
        <source>The certificate is not valid yet.</source>
        <translation>Das Zertifikat ist noch nicht gültig.</translation>
    </message>
    <message>
        <source>The certificate has been revoked.</source>
        <translation>Das Zertifikat wurde widerrufen.</translation>
    </message>
    <message>
        <source>The certificate of %1 is not valid.</source>
        <translation>Das Zertifikat von %1 ist ungültig.</translation>
    </message>
    <message>
        <source>The certificate of %1 is signed by itself, and this computer does not know it.</source>
        <translation>Das Zertifikat von %1 ist selbst signiert und diesem Computer nicht bekannt.</translation>
    </message>
    <message>
        <source>The certificate is signed by an authority this computer does not know.</source>
        <translation>Das Zertifikat ist von einer Stelle signiert, die dieser Computer nicht kennt.</translation>
    </message>
    <message>
        <source>The certificate is for another name.</source>
        <translation>Das Zertifikat gilt für einen anderen Namen.</translation>
    </message>
    <message>
        <source>The certificate is for another name (%1).</source>
        <translation>Das Zertifikat gilt für einen anderen Namen (%1).</translation>
    </message>
</context>
<context>
    <name>ChatGeneration</name>
    <message>
        <source>Could not save the conversation: </source>
        <translation>Die Unterhaltung konnte nicht gespeichert werden: </translation>
    </message>
    <message>
        <source>Pick an installed model at the top of the chat first.</source>
        <translation>Wählen Sie zuerst oben im Chat ein installiertes Modell.</translation>
    </message>
    <message>
        <source>Could not save the file: %1</source>
        <translation>Die Datei konnte nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>%1 is no longer with the conversation.</source>
        <translation>%1 gehört nicht mehr zur Unterhaltung.</translation>
    </message>
    <message>
        <source>Could not make the folder %1: %2</source>
        <translation>Der Ordner %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Could not save the image %1: %2</source>
        <translation>Das Bild %1 konnte nicht gespeichert werden: %2</translation>
    </message>
    <message>
        <source>%1 is no longer with the conversation; the export leaves it out.</source>
        <translation>%1 gehört nicht mehr zur Unterhaltung; der Export lässt es aus.</translation>
    </message>
    <message numerus="yes">
        <source>%n image(s) are no longer with the conversation; the export leaves them out.</source>
        <translation>
            <numerusform>%n Bild gehört nicht mehr zur Unterhaltung; der Export lässt es aus.</numerusform>
            <numerusform>%n Bilder gehören nicht mehr zur Unterhaltung; der Export lässt sie aus.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ChatPane</name>
    <message>
        <source>Show chats</source>
        <translation>Chats anzeigen</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Nachrichten</translation>
    </message>
    <message>
        <source>Another reply is running. Stop it or wait.</source>
        <translation>Eine andere Antwort läuft gerade. Halten Sie sie an oder warten Sie.</translation>
    </message>
    <message>
        <source>Hide chats</source>
        <translation>Chats ausblenden</translation>
    </message>
    <message>
        <source>Choose a model</source>
        <translation>Modell wählen</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation>%1 · %2</translation>
    </message>
    <message>
        <source>%1 is not on %2. Pick another model.</source>
        <translation>%1 ist nicht auf %2. Wählen Sie ein anderes Modell.</translation>
    </message>
    <message>
        <source>%1 is not installed. Pick another model.</source>
        <translation>%1 ist nicht installiert. Wählen Sie ein anderes Modell.</translation>
    </message>
    <message>
        <source>Say hello. Messages go to %1.</source>
        <translation>Sagen Sie Hallo. Nachrichten gehen an %1.</translation>
    </message>
    <message>
        <source>Say hello. Everything stays on this computer.</source>
        <translation>Sagen Sie Hallo. Alles bleibt auf diesem Computer.</translation>
    </message>
    <message>
        <source>Think</source>
        <translation>Denken</translation>
    </message>
    <message>
        <source>Let the model reason before it answers</source>
        <translation>Das Modell vor der Antwort nachdenken lassen</translation>
    </message>
    <message>
        <source>In memory</source>
        <translation>Geladen</translation>
    </message>
    <message>
        <source>Settings for this model</source>
        <translation>Einstellungen für dieses Modell</translation>
    </message>
    <message>
        <source>Export as Markdown</source>
        <translation>Als Markdown exportieren</translation>
    </message>
    <message>
        <source>Delete this chat</source>
        <translation>Diesen Chat löschen</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Markdown (*.md)</source>
        <translation>Markdown (*.md)</translation>
    </message>
    <message>
        <source>Attach files</source>
        <translation>Dateien anhängen</translation>
    </message>
    <message>
        <source>Attach files (Ctrl+Shift+A)</source>
        <translation>Dateien anhängen (Strg+Umschalt+A)</translation>
    </message>
    <message>
        <source>Attach Files</source>
        <translation>Dateien anhängen</translation>
    </message>
    <message>
        <source>The pasted image could not be kept.</source>
        <translation>Das eingefügte Bild konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>This model can&apos;t see images.</source>
        <translation>Dieses Modell kann keine Bilder sehen.</translation>
    </message>
    <message>
        <source>%1 could not be attached: %2</source>
        <translation>%1 konnte nicht angehängt werden: %2</translation>
    </message>
    <message>
        <source>Raise Context Length…</source>
        <translation>Kontextlänge erhöhen…</translation>
    </message>
    <message>
        <source>Raise Context Length</source>
        <translation>Kontextlänge erhöhen</translation>
    </message>
    <message>
        <source>%1 can&apos;t see images. Pick a model that can.</source>
        <translation>%1 kann keine Bilder sehen. Wählen Sie ein Modell, das es kann.</translation>
    </message>
    <message>
        <source>%1 can&apos;t see images. Pick a model that can, such as %2.</source>
        <translation>%1 kann keine Bilder sehen. Wählen Sie ein Modell, das es kann, zum Beispiel %2.</translation>
    </message>
    <message>
        <source>Drop files to attach them</source>
        <translation>Dateien hier ablegen, um sie anzuhängen</translation>
    </message>
</context>
<context>
    <name>ChatView</name>
    <message>
        <source>Search chats</source>
        <translation>Chats durchsuchen</translation>
    </message>
    <message>
        <source>No matching chats</source>
        <translation>Keine passenden Chats</translation>
    </message>
    <message>
        <source>Delete this chat?</source>
        <translation>Diesen Chat löschen?</translation>
    </message>
    <message>
        <source>“%1” will be deleted. This can&apos;t be undone.</source>
        <translation>„%1“ wird gelöscht. Das lässt sich nicht rückgängig machen.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>Umbenennen…</translation>
    </message>
    <message>
        <source>New chat</source>
        <translation>Neuer Chat</translation>
    </message>
    <message>
        <source>Chats</source>
        <translation>Chats</translation>
    </message>
    <message>
        <source>No chat selected</source>
        <translation>Kein Chat ausgewählt</translation>
    </message>
</context>
<context>
    <name>CodeBlockView</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Code</source>
        <translation>Code</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Vantrel runs large language models on this computer, or on a server of yours elsewhere, without a terminal.</source>
        <translation>Vantrel führt große Sprachmodelle auf diesem Computer oder auf einem Ihrer Server anderswo aus, ganz ohne Terminal.</translation>
    </message>
    <message>
        <source>Show this help and exit.</source>
        <translation>Diese Hilfe anzeigen und beenden.</translation>
    </message>
    <message>
        <source>Show the version and exit.</source>
        <translation>Die Version anzeigen und beenden.</translation>
    </message>
    <message>
        <source>Try “%1 --help” for the options.</source>
        <translation>„%1 --help“ zeigt die Optionen.</translation>
    </message>
    <message>
        <source>Unknown argument “%1”.</source>
        <translation>Unbekanntes Argument „%1“.</translation>
    </message>
</context>
<context>
    <name>DownloadProgressView</name>
    <message>
        <source>Waiting in the queue…</source>
        <translation>Wartet in der Warteschlange…</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>Download-Fortschritt</translation>
    </message>
    <message>
        <source>Starting</source>
        <translation>Wird gestartet</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pausieren</translation>
    </message>
    <message>
        <source>Pause the download and keep what has arrived</source>
        <translation>Download pausieren und das bereits Geladene behalten</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Continue where the download left off</source>
        <translation>Download dort fortsetzen, wo er aufgehört hat</translation>
    </message>
    <message>
        <source>Stop the download and remove what has arrived</source>
        <translation>Download abbrechen und das bereits Geladene entfernen</translation>
    </message>
    <message>
        <source>Take this download off the list</source>
        <translation>Diesen Download von der Liste nehmen</translation>
    </message>
    <message>
        <source>Remove the partial download</source>
        <translation>Den unvollständigen Download entfernen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Remove this model name from the list</source>
        <translation>Diesen Modellnamen von der Liste entfernen</translation>
    </message>
    <message>
        <source>Cancel this download?</source>
        <translation>Diesen Download abbrechen?</translation>
    </message>
    <message>
        <source>What has arrived of %1 will be removed. Pause keeps it for later.</source>
        <translation>Was von %1 bereits geladen ist, wird entfernt. „Pausieren“ behält es für später.</translation>
    </message>
    <message>
        <source>Remove Download</source>
        <translation>Download entfernen</translation>
    </message>
    <message>
        <source>Keep Downloading</source>
        <translation>Weiter herunterladen</translation>
    </message>
</context>
<context>
    <name>DownloadQueue</name>
    <message>
        <source>The server&apos;s free space is not known.</source>
        <translation>Der freie Speicherplatz des Servers ist nicht bekannt.</translation>
    </message>
    <message>
        <source>This server manages its own models.</source>
        <translation>Dieser Server verwaltet seine Modelle selbst.</translation>
    </message>
    <message>
        <source>Please type a model name without spaces, for example gemma3:4b.</source>
        <translation>Geben Sie einen Modellnamen ohne Leerzeichen ein, zum Beispiel gemma3:4b.</translation>
    </message>
    <message>
        <source>Not enough free disk space: this needs about %1 (the model plus 2 GB spare) and only %2 is free.</source>
        <translation>Nicht genug freier Speicherplatz: Benötigt werden etwa %1 (das Modell plus 2 GB Reserve), frei sind nur %2.</translation>
    </message>
    <message>
        <source>The engine is not available.</source>
        <translation>Die Engine ist nicht verfügbar.</translation>
    </message>
    <message>
        <source>The download stopped early. Press Resume to continue where it left off.</source>
        <translation>Der Download hat vorzeitig aufgehört. Mit „Fortsetzen“ geht es dort weiter, wo er aufgehört hat.</translation>
    </message>
</context>
<context>
    <name>EngineBanner</name>
    <message>
        <source>Models run through Ollama. One click gets it, no account needed.</source>
        <translation>Modelle laufen über Ollama. Ein Klick genügt, kein Konto nötig.</translation>
    </message>
    <message>
        <source>Start server</source>
        <translation>Server starten</translation>
    </message>
    <message>
        <source>Starting</source>
        <translation>Wird gestartet</translation>
    </message>
    <message>
        <source>Open Server tab for details</source>
        <translation>Details im Reiter „Server“</translation>
    </message>
    <message>
        <source>Starting the local server…</source>
        <translation>Lokaler Server wird gestartet…</translation>
    </message>
    <message>
        <source>Ollama is not on this computer yet</source>
        <translation>Ollama ist noch nicht auf diesem Computer</translation>
    </message>
    <message>
        <source>The local server is off</source>
        <translation>Der lokale Server ist aus</translation>
    </message>
    <message>
        <source>Connecting to %1…</source>
        <translation>Verbindung zu %1 wird hergestellt…</translation>
    </message>
</context>
<context>
    <name>EngineChoice</name>
    <message>
        <source>Choose the ollama program</source>
        <translation>Das Programm „ollama“ wählen</translation>
    </message>
</context>
<context>
    <name>EngineInstallView</name>
    <message>
        <source>Install Ollama (about 1.5 GB)</source>
        <translation>Ollama installieren (ca. 1,5 GB)</translation>
    </message>
    <message>
        <source>Choose Ollama manually…</source>
        <translation>Ollama manuell wählen…</translation>
    </message>
    <message>
        <source>Installation progress</source>
        <translation>Installationsfortschritt</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>EngineInstaller</name>
    <message>
        <source>The downloaded file could not be read.</source>
        <translation>Die heruntergeladene Datei konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>The engine program could not be made executable.</source>
        <translation>Das Engine-Programm konnte nicht ausführbar gemacht werden.</translation>
    </message>
    <message>
        <source>%1: %2.</source>
        <translation>%1: %2.</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>Wird abgebrochen…</translation>
    </message>
    <message>
        <source>GitHub is limiting requests right now. Try again in a few minutes, or choose Ollama manually.</source>
        <translation>GitHub begrenzt gerade die Anfragen. Versuchen Sie es in ein paar Minuten erneut oder wählen Sie Ollama manuell.</translation>
    </message>
    <message>
        <source>GitHub answered with error %1. Try again later, or choose Ollama manually.</source>
        <translation>GitHub hat mit Fehler %1 geantwortet. Versuchen Sie es später erneut oder wählen Sie Ollama manuell.</translation>
    </message>
    <message>
        <source>Unpacking failed: the zstd program is needed to unpack Ollama. Install the zstd package and try again.</source>
        <translation>Entpacken fehlgeschlagen: Zum Entpacken von Ollama wird das Programm zstd benötigt. Installieren Sie das Paket zstd und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>%1% · %2 of %3</source>
        <translation>%1 % · %2 von %3</translation>
    </message>
    <message>
        <source>The Linux download (%1) was not found in the latest Ollama release. You can choose Ollama manually.</source>
        <translation>Der Linux-Download (%1) ist in der neuesten Ollama-Veröffentlichung nicht enthalten. Sie können Ollama manuell wählen.</translation>
    </message>
    <message>
        <source>Not enough free disk space to install Ollama (needs about %1).</source>
        <translation>Nicht genug freier Speicherplatz, um Ollama zu installieren (benötigt etwa %1).</translation>
    </message>
    <message>
        <source>Starting download…</source>
        <translation>Download wird gestartet…</translation>
    </message>
    <message>
        <source>The checksum list for this release could not be downloaded. Please try again.</source>
        <translation>Die Prüfsummenliste dieser Veröffentlichung konnte nicht heruntergeladen werden. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The download is incomplete (%1 of %2). Please try again.</source>
        <translation>Der Download ist unvollständig (%1 von %2). Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The download is damaged (its checksum does not match). Please try again.</source>
        <translation>Der Download ist beschädigt (seine Prüfsumme stimmt nicht). Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>Wird entpackt…</translation>
    </message>
    <message>
        <source>Unpacking failed: %1</source>
        <translation>Entpacken fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Unpacking failed: the list of files in the download could not be read.</source>
        <translation>Entpacken fehlgeschlagen: Die Dateiliste des Downloads konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Unpacking failed: the unpacked files could not be checked.</source>
        <translation>Entpacken fehlgeschlagen: Die entpackten Dateien konnten nicht geprüft werden.</translation>
    </message>
    <message>
        <source>The download did not contain the ollama program.</source>
        <translation>Der Download enthielt das Programm „ollama“ nicht.</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>Wird installiert…</translation>
    </message>
    <message>
        <source>The installed engine could not be found.</source>
        <translation>Die installierte Engine wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Checking that it runs…</source>
        <translation>Es wird geprüft, ob sie läuft…</translation>
    </message>
    <message>
        <source>Looking up the latest Ollama…</source>
        <translation>Die neueste Ollama-Version wird gesucht…</translation>
    </message>
    <message>
        <source>Installation cancelled.</source>
        <translation>Installation abgebrochen.</translation>
    </message>
</context>
<context>
    <name>EngineManager</name>
    <message>
        <source>See the details below.</source>
        <translation>Details finden Sie unten.</translation>
    </message>
    <message>
        <source>See the Server screen for details.</source>
        <translation>Details finden Sie in der Ansicht „Server“.</translation>
    </message>
    <message>
        <source>“%1” is not there any more.</source>
        <translation>„%1“ ist nicht mehr vorhanden.</translation>
    </message>
    <message>
        <source>“%1” is a folder.</source>
        <translation>„%1“ ist ein Ordner.</translation>
    </message>
    <message>
        <source>“%1” is not marked as a program that may run.</source>
        <translation>„%1“ ist nicht als ausführbares Programm markiert.</translation>
    </message>
    <message>
        <source>“%1” is not a program that can run on this computer.</source>
        <translation>„%1“ ist kein Programm, das auf diesem Computer laufen kann.</translation>
    </message>
    <message>
        <source>The engine did not answer in time.</source>
        <translation>Die Engine hat nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <source>Connected to %1</source>
        <translation>Verbunden mit %1</translation>
    </message>
    <message>
        <source>Connecting to %1…</source>
        <translation>Verbindung zu %1 wird hergestellt…</translation>
    </message>
    <message>
        <source>Cannot reach %1</source>
        <translation>%1 ist nicht erreichbar</translation>
    </message>
    <message>
        <source>The local engine isn&apos;t running. Open the Server tab to see why.</source>
        <translation>Die lokale Engine läuft nicht. Öffnen Sie den Reiter „Server“, um den Grund zu sehen.</translation>
    </message>
    <message>
        <source>Cannot reach %1.</source>
        <translation>%1 ist nicht erreichbar.</translation>
    </message>
    <message>
        <source>Engine exited with code %1.</source>
        <translation>Die Engine wurde mit Code %1 beendet.</translation>
    </message>
    <message>
        <source>Engine was ended by signal %1.</source>
        <translation>Die Engine wurde durch Signal %1 beendet.</translation>
    </message>
    <message>
        <source>Engine was ended by signal %1 (%2).</source>
        <translation>Die Engine wurde durch Signal %1 (%2) beendet.</translation>
    </message>
    <message>
        <source>Ending the engine an earlier run of Vantrel left running.</source>
        <translation>Die Engine, die ein früherer Start von Vantrel laufen ließ, wird beendet.</translation>
    </message>
    <message>
        <source>Port %1 is already used by another program.</source>
        <translation>Port %1 wird bereits von einem anderen Programm verwendet.</translation>
    </message>
    <message>
        <source>Ollama not installed</source>
        <translation>Ollama nicht installiert</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Wird gestartet…</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Läuft</translation>
    </message>
    <message>
        <source>Problem</source>
        <translation>Problem</translation>
    </message>
    <message>
        <source>The program was found but does not run (%1).</source>
        <translation>Das Programm wurde gefunden, läuft aber nicht (%1).</translation>
    </message>
    <message>
        <source>The engine could not be started: %1</source>
        <translation>Die Engine konnte nicht gestartet werden: %1</translation>
    </message>
    <message>
        <source>I could not find a free port. Close some programs and try again.</source>
        <translation>Es wurde kein freier Port gefunden. Schließen Sie einige Programme und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>An Ollama server is already answering on port %1; using it.</source>
        <translation>Auf Port %1 antwortet bereits ein Ollama-Server; er wird verwendet.</translation>
    </message>
</context>
<context>
    <name>FileDownloader</name>
    <message>
        <source>The download is larger than the release says. It was stopped.</source>
        <translation>Der Download ist größer, als die Veröffentlichung angibt. Er wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The download server answered with error %1.</source>
        <translation>Der Download-Server hat mit Fehler %1 geantwortet.</translation>
    </message>
    <message>
        <source>The connection closed before the whole file arrived.</source>
        <translation>Die Verbindung wurde geschlossen, bevor die ganze Datei angekommen ist.</translation>
    </message>
</context>
<context>
    <name>FitBadge</name>
    <message>
        <source>Good fit</source>
        <translation>Passt gut</translation>
    </message>
    <message>
        <source>Tight</source>
        <translation>Knapp</translation>
    </message>
    <message>
        <source>Too big for this computer</source>
        <translation>Zu groß für diesen Computer</translation>
    </message>
    <message>
        <source>Fit rule: a model is a good fit when its download size is under 35% of this computer&apos;s memory, tight under 60%, and otherwise too big.</source>
        <translation>Eignungsregel: Ein Modell passt gut, wenn seine Downloadgröße unter 35 % des Arbeitsspeichers dieses Computers liegt, knapp unter 60 %, sonst ist es zu groß.</translation>
    </message>
</context>
<context>
    <name>Fmt</name>
    <message numerus="yes">
        <source>%Ln byte(s)</source>
        <translation>
            <numerusform>%Ln Byte</numerusform>
            <numerusform>%Ln Bytes</numerusform>
        </translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation>noch %1 s</translation>
    </message>
    <message>
        <source>%1 min left</source>
        <translation>noch %1 min</translation>
    </message>
    <message>
        <source>%1 h left</source>
        <translation>noch %1 h</translation>
    </message>
</context>
<context>
    <name>Friendly</name>
    <message>
        <source>No network connection. Check your internet and try again.</source>
        <translation>Keine Netzwerkverbindung. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Your disk is full. Free some space and try again.</source>
        <translation>Ihr Datenträger ist voll. Geben Sie Speicherplatz frei und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>This model needs more memory than your computer has free. Try a smaller model or a shorter context length.</source>
        <translation>Dieses Modell braucht mehr Arbeitsspeicher, als Ihr Computer frei hat. Versuchen Sie ein kleineres Modell oder eine kürzere Kontextlänge.</translation>
    </message>
    <message>
        <source>I couldn&apos;t find a model with that name in the Ollama library.</source>
        <translation>In der Ollama-Bibliothek gibt es kein Modell mit diesem Namen.</translation>
    </message>
    <message>
        <source>The request timed out. Please try again.</source>
        <translation>Die Anfrage hat zu lange gedauert. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>I can&apos;t reach the local engine. Is the Local server switched on?</source>
        <translation>Die lokale Engine ist nicht erreichbar. Ist „Lokaler Server“ eingeschaltet?</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation>Abgebrochen.</translation>
    </message>
    <message>
        <source>The engine stopped unexpectedly.</source>
        <translation>Die Engine wurde unerwartet beendet.</translation>
    </message>
    <message>
        <source>The local server was stopped.</source>
        <translation>Der lokale Server wurde angehalten.</translation>
    </message>
    <message>
        <source>%1 asks for an API key.</source>
        <translation>%1 verlangt einen API-Schlüssel.</translation>
    </message>
    <message>
        <source>%1 asks for a token.</source>
        <translation>%1 verlangt ein Token.</translation>
    </message>
    <message>
        <source>%1 refused the API key.</source>
        <translation>%1 hat den API-Schlüssel abgelehnt.</translation>
    </message>
    <message>
        <source>%1 refused the token.</source>
        <translation>%1 hat das Token abgelehnt.</translation>
    </message>
    <message>
        <source>Cannot reach %1.</source>
        <translation>%1 ist nicht erreichbar.</translation>
    </message>
    <message>
        <source>%1 did not answer in time.</source>
        <translation>%1 hat nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <source>The secure connection to %1 failed. Connect to it again in Settings to check its certificate.</source>
        <translation>Die sichere Verbindung zu %1 ist fehlgeschlagen. Verbinden Sie sich in den Einstellungen erneut, um das Zertifikat zu prüfen.</translation>
    </message>
    <message>
        <source>%1 sent an answer that could not be read.</source>
        <translation>%1 hat eine Antwort geschickt, die nicht gelesen werden konnte.</translation>
    </message>
    <message>
        <source>The engine sent an answer I could not read.</source>
        <translation>Die Engine hat eine unlesbare Antwort geschickt.</translation>
    </message>
</context>
<context>
    <name>GuideView</name>
    <message>
        <source>Welcome to Vantrel</source>
        <translation>Willkommen bei Vantrel</translation>
    </message>
    <message>
        <source>Get the engine</source>
        <translation>Engine holen</translation>
    </message>
    <message>
        <source>Ollama is the program that runs the models.</source>
        <translation>Ollama ist das Programm, das die Modelle ausführt.</translation>
    </message>
    <message>
        <source>Pick a model</source>
        <translation>Modell wählen</translation>
    </message>
    <message>
        <source>A model is installed.</source>
        <translation>Ein Modell ist installiert.</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Open a chat</source>
        <translation>Chat öffnen</translation>
    </message>
    <message>
        <source>Three steps and you are chatting with an AI. Messages go to %1.</source>
        <translation>Drei Schritte, und Sie chatten mit einer KI. Nachrichten gehen an %1.</translation>
    </message>
    <message>
        <source>Three steps and you are chatting with an AI that runs only on this computer.</source>
        <translation>Drei Schritte, und Sie chatten mit einer KI, die nur auf diesem Computer läuft.</translation>
    </message>
    <message>
        <source>The models run on %1.</source>
        <translation>Die Modelle laufen auf %1.</translation>
    </message>
    <message>
        <source>Ollama is ready on this computer.</source>
        <translation>Ollama ist auf diesem Computer bereit.</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <comment>a model and its size</comment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1. Best pick for %2 of memory.</source>
        <translation>%1. Die beste Wahl für %2 Arbeitsspeicher.</translation>
    </message>
    <message>
        <source>Download %1</source>
        <translation>%1 herunterladen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Skip the guide</source>
        <translation>Anleitung überspringen</translation>
    </message>
    <message>
        <source>Step %1</source>
        <translation>Schritt %1</translation>
    </message>
</context>
<context>
    <name>HttpExchange</name>
    <message>
        <source>The engine sent a reply that is too large to read.</source>
        <translation>Die Engine hat eine Antwort geschickt, die zu groß zum Lesen ist.</translation>
    </message>
    <message>
        <source>The engine answered with error %1.</source>
        <translation>Die Engine hat mit Fehler %1 geantwortet.</translation>
    </message>
</context>
<context>
    <name>ImageViewer</name>
    <message>
        <source>Press Esc to close.</source>
        <translation>Mit Esc schließen.</translation>
    </message>
    <message>
        <source>%1 could not be shown.</source>
        <translation>%1 konnte nicht angezeigt werden.</translation>
    </message>
</context>
<context>
    <name>LaunchAtLogin</name>
    <message>
        <source>%1 is not a folder.</source>
        <translation>%1 ist kein Ordner.</translation>
    </message>
    <message>
        <source>The folder %1 could not be made.</source>
        <translation>Der Ordner %1 konnte nicht angelegt werden.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Einstellungen…</translation>
    </message>
    <message>
        <source>Close Window</source>
        <translation>Fenster schließen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>Models</source>
        <translation>Modelle</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Keyboard Shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>About Vantrel</source>
        <translation>Über Vantrel</translation>
    </message>
</context>
<context>
    <name>ManualChoice</name>
    <message>
        <source>Choose the ollama program itself.</source>
        <translation>Wählen Sie das Programm „ollama“ selbst.</translation>
    </message>
</context>
<context>
    <name>MessageField</name>
    <message>
        <source>Message</source>
        <translation>Nachricht</translation>
    </message>
</context>
<context>
    <name>MessageScrollBar</name>
    <message>
        <source>Messages</source>
        <translation>Nachrichten</translation>
    </message>
</context>
<context>
    <name>MessageView</name>
    <message>
        <source>You</source>
        <translation>Sie</translation>
    </message>
    <message>
        <source>Assistant</source>
        <translation>Assistent</translation>
    </message>
    <message>
        <source>%1 tokens/s</source>
        <translation>%1 Token/s</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Thinking</source>
        <translation>Denkprozess</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Regenerate</source>
        <translation>Neu erzeugen</translation>
    </message>
    <message>
        <source>Waiting for the model…</source>
        <translation>Warten auf das Modell…</translation>
    </message>
    <message>
        <source>Thinking…</source>
        <translation>Denkt nach…</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Kopiert</translation>
    </message>
    <message>
        <source>Open %1</source>
        <translation>%1 öffnen</translation>
    </message>
</context>
<context>
    <name>ModelCatalog</name>
    <message>
        <source>523 MB</source>
        <translation>523 MB</translation>
    </message>
    <message>
        <source>Very fast chat, drafts, simple extraction</source>
        <translation>Sehr schneller Chat, Entwürfe, einfache Extraktion</translation>
    </message>
    <message>
        <source>Limited reasoning</source>
        <translation>Begrenztes logisches Denken</translation>
    </message>
    <message>
        <source>1.4 GB</source>
        <translation>1,4 GB</translation>
    </message>
    <message>
        <source>Fast general assistant, light coding help</source>
        <translation>Schneller Allzweck-Assistent, leichte Hilfe beim Programmieren</translation>
    </message>
    <message>
        <source>2.0 GB</source>
        <translation>2,0 GB</translation>
    </message>
    <message>
        <source>General chat, tool calling</source>
        <translation>Allgemeiner Chat, Tool-Aufrufe</translation>
    </message>
    <message>
        <source>2.2 GB</source>
        <translation>2,2 GB</translation>
    </message>
    <message>
        <source>Reasoning and code in a small package</source>
        <translation>Logik und Code in kleinem Format</translation>
    </message>
    <message>
        <source>2.5 GB</source>
        <translation>2,5 GB</translation>
    </message>
    <message>
        <source>Best small all-rounder, 256K context</source>
        <translation>Bester kleiner Allrounder, 256K Kontext</translation>
    </message>
    <message>
        <source>Best pick for 8 GB</source>
        <translation>Beste Wahl für 8 GB</translation>
    </message>
    <message>
        <source>4.5 GB</source>
        <translation>4,5 GB</translation>
    </message>
    <message>
        <source>Local coding, refactoring, explanations</source>
        <translation>Lokales Programmieren, Refactoring, Erklärungen</translation>
    </message>
    <message>
        <source>Best coding pick for 16 GB</source>
        <translation>Beste Wahl zum Programmieren mit 16 GB</translation>
    </message>
    <message>
        <source>Strong general chat and multilingual work</source>
        <translation>Starker allgemeiner Chat und mehrsprachige Arbeit</translation>
    </message>
    <message>
        <source>Best all-round pick for 16 GB</source>
        <translation>Beste Allround-Wahl für 16 GB</translation>
    </message>
    <message>
        <source>5.0 GB</source>
        <translation>5,0 GB</translation>
    </message>
    <message>
        <source>Broad ecosystem, general assistant, tools</source>
        <translation>Großes Ökosystem, Allzweck-Assistent, Tools</translation>
    </message>
    <message>
        <source>5.5 GB</source>
        <translation>5,5 GB</translation>
    </message>
    <message>
        <source>Multilingual chat and general reasoning</source>
        <translation>Mehrsprachiger Chat und allgemeines logisches Denken</translation>
    </message>
    <message>
        <source>Leave headroom on 16 GB</source>
        <translation>Bei 16 GB Reserve lassen</translation>
    </message>
    <message>
        <source>7.1 GB</source>
        <translation>7,1 GB</translation>
    </message>
    <message>
        <source>Long context, 128K</source>
        <translation>Langer Kontext, 128K</translation>
    </message>
    <message>
        <source>16 GB only, expect slower replies</source>
        <translation>Nur mit 16 GB, eher langsame Antworten</translation>
    </message>
    <message>
        <source>3.3 GB</source>
        <translation>3,3 GB</translation>
    </message>
    <message>
        <source>Reads pictures: photos, screenshots, scans</source>
        <translation>Versteht Bilder: Fotos, Bildschirmfotos, Scans</translation>
    </message>
    <message>
        <source>Sees images</source>
        <translation>Sieht Bilder</translation>
    </message>
    <message>
        <source>8.1 GB</source>
        <translation>8,1 GB</translation>
    </message>
    <message>
        <source>Detailed questions about pictures and charts</source>
        <translation>Genaue Fragen zu Bildern und Diagrammen</translation>
    </message>
    <message>
        <source>Sees images; 32 GB for comfort</source>
        <translation>Sieht Bilder; bequem erst mit 32 GB</translation>
    </message>
</context>
<context>
    <name>ModelDetailsView</name>
    <message>
        <source>Loading</source>
        <translation>Wird geladen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Family</source>
        <translation>Familie</translation>
    </message>
    <message>
        <source>Parameters</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>Quantization</source>
        <translation>Quantisierung</translation>
    </message>
    <message>
        <source>Context length</source>
        <translation>Kontextlänge</translation>
    </message>
    <message numerus="yes">
        <source>%n token(s)</source>
        <translation>
            <numerusform>%n Token</numerusform>
            <numerusform>%n Token</numerusform>
        </translation>
    </message>
    <message>
        <source>Capabilities</source>
        <translation>Fähigkeiten</translation>
    </message>
    <message>
        <source>Default settings</source>
        <translation>Standardeinstellungen</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Lizenz</translation>
    </message>
</context>
<context>
    <name>ModelRow</name>
    <message>
        <source>Best pick for this computer&apos;s memory</source>
        <translation>Die beste Wahl für den Arbeitsspeicher dieses Computers</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Delete this model</source>
        <translation>Dieses Modell löschen</translation>
    </message>
    <message>
        <source>Loaded in memory</source>
        <translation>Im Arbeitsspeicher geladen</translation>
    </message>
    <message>
        <source>Unload</source>
        <translation>Entladen</translation>
    </message>
    <message>
        <source>size not known in advance</source>
        <translation>Größe vorher nicht bekannt</translation>
    </message>
</context>
<context>
    <name>ModelRows</name>
    <message>
        <source>Download paused</source>
        <translation>Download pausiert</translation>
    </message>
    <message>
        <source>Paused at %1% · %2 of %3</source>
        <translation>Pausiert bei %1 % · %2 von %3</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Wird gestartet…</translation>
    </message>
    <message>
        <source>Downloading…</source>
        <translation>Wird heruntergeladen…</translation>
    </message>
    <message>
        <source>Verifying…</source>
        <translation>Wird geprüft…</translation>
    </message>
    <message>
        <source>Writing…</source>
        <translation>Wird geschrieben…</translation>
    </message>
    <message>
        <source>Finishing…</source>
        <translation>Wird abgeschlossen…</translation>
    </message>
    <message>
        <source>%1% · %2 of %3</source>
        <translation>%1 % · %2 von %3</translation>
    </message>
</context>
<context>
    <name>ModelSettingsView</name>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%n Minute</numerusform>
            <numerusform>%n Minuten</numerusform>
        </translation>
    </message>
    <message>
        <source>Unload right away</source>
        <translation>Sofort entladen</translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%n Stunde</numerusform>
            <numerusform>%n Stunden</numerusform>
        </translation>
    </message>
    <message>
        <source>Until I stop the server</source>
        <translation>Bis ich den Server anhalte</translation>
    </message>
    <message>
        <source>Settings for %1</source>
        <translation>Einstellungen für %1</translation>
    </message>
    <message>
        <source>System prompt</source>
        <translation>Systemanweisung</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>Top P</source>
        <translation>Top P</translation>
    </message>
    <message>
        <source>Context length</source>
        <translation>Kontextlänge</translation>
    </message>
    <message>
        <source>A bigger context lets the model remember more of the chat but uses more memory and is slower.</source>
        <translation>Ein größerer Kontext lässt das Modell sich an mehr vom Chat erinnern, braucht aber mehr Arbeitsspeicher und ist langsamer.</translation>
    </message>
    <message>
        <source>Keep loaded</source>
        <translation>Geladen halten</translation>
    </message>
    <message>
        <source>Reset to defaults</source>
        <translation>Auf Standardwerte zurücksetzen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message numerus="yes">
        <source>%n token(s)</source>
        <translation>
            <numerusform>%n Token</numerusform>
            <numerusform>%n Token</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ModelsView</name>
    <message>
        <source>How fit is rated</source>
        <translation>So wird die Eignung bewertet</translation>
    </message>
    <message>
        <source>Models on %1</source>
        <translation>Modelle auf %1</translation>
    </message>
    <message>
        <source>Models on this server</source>
        <translation>Modelle auf diesem Server</translation>
    </message>
    <message>
        <source>Other models</source>
        <translation>Weitere Modelle</translation>
    </message>
    <message>
        <source>I check for at least 2 GB of free disk space first.</source>
        <translation>Vorher wird geprüft, ob mindestens 2 GB Speicherplatz frei sind.</translation>
    </message>
    <message>
        <source>Its size is not known in advance. Names come from &lt;a href=&quot;%1&quot;&gt;%1&lt;/a&gt;. %2</source>
        <translation>Die Größe ist vorher nicht bekannt. Die Namen stammen von &lt;a href=&quot;%1&quot;&gt;%1&lt;/a&gt;. %2</translation>
    </message>
    <message>
        <source>Delete this model?</source>
        <translation>Dieses Modell löschen?</translation>
    </message>
    <message>
        <source>%1 will be removed from %2. You can download it again later.</source>
        <translation>%1 wird von %2 entfernt. Sie können es später erneut herunterladen.</translation>
    </message>
    <message>
        <source>%1 will be removed from your disk. You can download it again later.</source>
        <translation>%1 wird von Ihrem Datenträger entfernt. Sie können es später erneut herunterladen.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Model library</source>
        <translation>Modellbibliothek</translation>
    </message>
    <message>
        <source>Add any other model</source>
        <translation>Ein anderes Modell hinzufügen</translation>
    </message>
    <message>
        <source>Model name, for example gemma3:4b</source>
        <translation>Modellname, zum Beispiel gemma3:4b</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>This computer: %1 memory</source>
        <translation>Dieser Computer: %1 Arbeitsspeicher</translation>
    </message>
    <message numerus="yes">
        <source>%n more models are on the engine but not shown here.</source>
        <translation>
            <numerusform>%n weiteres Modell ist auf der Engine, wird hier aber nicht angezeigt.</numerusform>
            <numerusform>%n weitere Modelle sind auf der Engine, werden hier aber nicht angezeigt.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>OpenAIClient</name>
    <message>
        <source>The server reported an error.</source>
        <translation>Der Server hat einen Fehler gemeldet.</translation>
    </message>
</context>
<context>
    <name>QuoteBlockView</name>
    <message>
        <source>Quote</source>
        <translation>Zitat</translation>
    </message>
</context>
<context>
    <name>RenameSheet</name>
    <message>
        <source>Rename chat</source>
        <translation>Chat umbenennen</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
</context>
<context>
    <name>ServerAddress</name>
    <message>
        <source>Enter the server’s address.</source>
        <translation>Geben Sie die Adresse des Servers ein.</translation>
    </message>
    <message>
        <source>An address cannot contain spaces.</source>
        <translation>Eine Adresse darf keine Leerzeichen enthalten.</translation>
    </message>
    <message>
        <source>The port must be a number from 1 to 65535.</source>
        <translation>Der Port muss eine Zahl von 1 bis 65535 sein.</translation>
    </message>
    <message>
        <source>This is not a valid address.</source>
        <translation>Das ist keine gültige Adresse.</translation>
    </message>
    <message>
        <source>The address must start with http:// or https://.</source>
        <translation>Die Adresse muss mit http:// oder https:// beginnen.</translation>
    </message>
    <message>
        <source>The address has no server name.</source>
        <translation>Die Adresse enthält keinen Servernamen.</translation>
    </message>
    <message>
        <source>Leave the user name and password out of the address: the token has its own field.</source>
        <translation>Lassen Sie Benutzername und Passwort aus der Adresse weg: Das Token hat ein eigenes Feld.</translation>
    </message>
    <message>
        <source>The address cannot contain “?” or “#”.</source>
        <translation>Die Adresse darf weder „?“ noch „#“ enthalten.</translation>
    </message>
</context>
<context>
    <name>ServerCheck</name>
    <message>
        <source>%1 answered, but it is not an OpenAI-compatible server.</source>
        <translation>%1 hat geantwortet, ist aber kein OpenAI-kompatibler Server.</translation>
    </message>
    <message>
        <source>%1 answered, but it is not an Ollama server.</source>
        <translation>%1 hat geantwortet, ist aber kein Ollama-Server.</translation>
    </message>
    <message>
        <source>Its SHA-256 fingerprint is %1.</source>
        <translation>Sein SHA-256-Fingerabdruck ist %1.</translation>
    </message>
    <message>
        <source>A secure connection to %1 could not be made. Check whether the address should start with http:// or https://.</source>
        <translation>Eine sichere Verbindung zu %1 konnte nicht hergestellt werden. Prüfen Sie, ob die Adresse mit http:// oder https:// beginnen sollte.</translation>
    </message>
    <message>
        <source>Cannot reach %1. Check the address and that the server is running.</source>
        <translation>%1 ist nicht erreichbar. Prüfen Sie die Adresse und ob der Server läuft.</translation>
    </message>
    <message>
        <source>%1 answered with an error: %2</source>
        <translation>%1 hat mit einem Fehler geantwortet: %2</translation>
    </message>
    <message>
        <source>%1 answered with error %2.</source>
        <translation>%1 hat mit Fehler %2 geantwortet.</translation>
    </message>
    <message numerus="yes">
        <source>Connected to %1: %n model(s)</source>
        <translation>
            <numerusform>Verbunden mit %1: %n Modell</numerusform>
            <numerusform>Verbunden mit %1: %n Modelle</numerusform>
        </translation>
    </message>
    <message>
        <source>Connected to Ollama at %1</source>
        <translation>Verbunden mit Ollama auf %1</translation>
    </message>
    <message>
        <source>Connected to Ollama %1 at %2</source>
        <translation>Verbunden mit Ollama %1 auf %2</translation>
    </message>
</context>
<context>
    <name>ServerChoice</name>
    <message>
        <source>The connection to %1 is not encrypted.</source>
        <translation>Die Verbindung zu %1 ist nicht verschlüsselt.</translation>
    </message>
</context>
<context>
    <name>ServerToolbar</name>
    <message>
        <source>Local server</source>
        <translation>Lokaler Server</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Copy the server address so other tools can use it</source>
        <translation>Die Serveradresse kopieren, damit andere Programme sie nutzen können</translation>
    </message>
</context>
<context>
    <name>ServerView</name>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Stop server</source>
        <translation>Server anhalten</translation>
    </message>
    <message>
        <source>Start server</source>
        <translation>Server starten</translation>
    </message>
    <message>
        <source>This server is run by someone else.</source>
        <translation>Dieser Server wird von jemand anderem betrieben.</translation>
    </message>
    <message>
        <source>Use another port</source>
        <translation>Anderen Port verwenden</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Ollama was not found on this computer.</source>
        <translation>Ollama wurde auf diesem Computer nicht gefunden.</translation>
    </message>
    <message>
        <source>Reinstall the latest Ollama</source>
        <translation>Neueste Ollama-Version neu installieren</translation>
    </message>
    <message>
        <source>Choose another…</source>
        <translation>Andere wählen…</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>Netzwerk</translation>
    </message>
    <message>
        <source>Share on my network</source>
        <translation>Im eigenen Netzwerk freigeben</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Engine output</source>
        <translation>Ausgabe der Engine</translation>
    </message>
    <message>
        <source>Copy log</source>
        <translation>Protokoll kopieren</translation>
    </message>
    <message>
        <source>Other tools can use this address too, if the server lets them.</source>
        <translation>Andere Programme können diese Adresse ebenfalls nutzen, sofern der Server es zulässt.</translation>
    </message>
    <message>
        <source>Other tools on this computer can use this address as their Ollama URL.</source>
        <translation>Andere Programme auf diesem Computer können diese Adresse als Ollama-URL nutzen.</translation>
    </message>
    <message>
        <source>Ollama %1</source>
        <translation>Ollama %1</translation>
    </message>
    <message>
        <source>Last answer at %1</source>
        <translation>Letzte Antwort um %1</translation>
    </message>
    <message>
        <source>No answer yet.</source>
        <translation>Noch keine Antwort.</translation>
    </message>
    <message>
        <source>No model in memory.</source>
        <translation>Kein Modell im Arbeitsspeicher.</translation>
    </message>
    <message>
        <source>In memory: %1</source>
        <translation>Im Arbeitsspeicher: %1</translation>
    </message>
    <message>
        <source>Found at %1</source>
        <translation>Gefunden unter %1</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Off by default. When on, the server listens on all network interfaces (%1) and anyone on your network could use it.</source>
        <translation>Standardmäßig aus. Eingeschaltet lauscht der Server auf allen Netzwerkschnittstellen (%1), und jeder in Ihrem Netzwerk könnte ihn nutzen.</translation>
    </message>
    <message>
        <source>The log is on the server.</source>
        <translation>Das Protokoll liegt auf dem Server.</translation>
    </message>
    <message>
        <source>No output yet.</source>
        <translation>Noch keine Ausgabe.</translation>
    </message>
    <message>
        <source>Share on your network?</source>
        <translation>Im Netzwerk freigeben?</translation>
    </message>
    <message>
        <source>Anyone on your network could use this server and your models, with no password.</source>
        <translation>Jeder in Ihrem Netzwerk könnte diesen Server und Ihre Modelle ohne Passwort nutzen.</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Freigeben</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Engine (Ollama)</source>
        <translation>Engine (Ollama)</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Vantrel is using a server elsewhere; the port and the restart apply to this computer’s engine.</source>
        <translation>Vantrel nutzt einen Server anderswo; Port und Neustart gelten für die Engine dieses Computers.</translation>
    </message>
    <message>
        <source>Engine</source>
        <translation>Engine</translation>
    </message>
    <message>
        <source>This computer</source>
        <translation>Dieser Computer</translation>
    </message>
    <message>
        <source>An Ollama server</source>
        <translation>Ein Ollama-Server</translation>
    </message>
    <message>
        <source>An OpenAI-compatible server</source>
        <translation>Ein OpenAI-kompatibler Server</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Trust This Certificate</source>
        <translation>Diesem Zertifikat vertrauen</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Token</source>
        <translation>Token</translation>
    </message>
    <message>
        <source>API key</source>
        <translation>API-Schlüssel</translation>
    </message>
    <message>
        <source>Optional</source>
        <translation>Optional</translation>
    </message>
    <message>
        <source>No keyring is available; the token is kept until Vantrel quits.</source>
        <translation>Kein Schlüsselbund verfügbar; das Token wird bis zum Beenden von Vantrel behalten.</translation>
    </message>
    <message>
        <source>No keyring is available; the API key is kept until Vantrel quits.</source>
        <translation>Kein Schlüsselbund verfügbar; der API-Schlüssel wird bis zum Beenden von Vantrel behalten.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Verbindung wird hergestellt…</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>Vantrel chats with models on a server elsewhere. Messages go to %1.</source>
        <translation>Vantrel chattet mit Modellen auf einem Server anderswo. Nachrichten gehen an %1.</translation>
    </message>
    <message>
        <source>Vantrel controls Ollama on your computer: install the engine, download models and chat, all offline.</source>
        <translation>Vantrel steuert Ollama auf Ihrem Computer: Engine installieren, Modelle herunterladen und chatten, alles offline.</translation>
    </message>
    <message>
        <source>Use a port between %1 and %2.</source>
        <translation>Verwenden Sie einen Port zwischen %1 und %2.</translation>
    </message>
    <message>
        <source>Type a port number.</source>
        <translation>Geben Sie eine Portnummer ein.</translation>
    </message>
    <message>
        <source>“%1” is not a number.</source>
        <translation>„%1“ ist keine Zahl.</translation>
    </message>
    <message>
        <source>Port %1 can’t be used.</source>
        <translation>Port %1 kann nicht verwendet werden.</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Storage</source>
        <translation>Speicher</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>Im Dateimanager anzeigen</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Takes effect the next time the server starts. Default 11435, separate from the Ollama app&apos;s 11434.</source>
        <translation>Gilt ab dem nächsten Start des Servers. Standard ist 11435, getrennt von 11434 der Ollama-App.</translation>
    </message>
    <message>
        <source>Restart server</source>
        <translation>Server neu starten</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Launch at login</source>
        <translation>Bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Show status in the system tray</source>
        <translation>Status im Infobereich der Kontrollleiste anzeigen</translation>
    </message>
    <message>
        <source>This desktop has no system tray.</source>
        <translation>Diese Arbeitsumgebung hat keinen Infobereich.</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über Vantrel</translation>
    </message>
    <message>
        <source>Ollama is a separate open source project (MIT license). Models have their own licenses; see each model&apos;s details.</source>
        <translation>Ollama ist ein eigenständiges Open-Source-Projekt (MIT-Lizenz). Modelle haben eigene Lizenzen; siehe die Details des jeweiligen Modells.</translation>
    </message>
    <message>
        <source>Total size used: %1</source>
        <translation>Insgesamt belegt: %1</translation>
    </message>
    <message>
        <source>Measuring…</source>
        <translation>Wird gemessen…</translation>
    </message>
    <message>
        <source>Could not change this setting: %1</source>
        <translation>Diese Einstellung konnte nicht geändert werden: %1</translation>
    </message>
</context>
<context>
    <name>ShortcutsWindow</name>
    <message>
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>Show the models</source>
        <translation>Die Modelle anzeigen</translation>
    </message>
    <message>
        <source>Show the chats</source>
        <translation>Die Chats anzeigen</translation>
    </message>
    <message>
        <source>Show the server</source>
        <translation>Den Server anzeigen</translation>
    </message>
    <message>
        <source>Open the settings</source>
        <translation>Die Einstellungen öffnen</translation>
    </message>
    <message>
        <source>Show these keyboard shortcuts</source>
        <translation>Diese Tastenkürzel anzeigen</translation>
    </message>
    <message>
        <source>Close the window (to the tray while its icon shows)</source>
        <translation>Das Fenster schließen (in den Infobereich, solange dort das Symbol ist)</translation>
    </message>
    <message>
        <source>Quit Vantrel</source>
        <translation>Vantrel beenden</translation>
    </message>
    <message>
        <source>Move to the next or the previous control</source>
        <translation>Zum nächsten oder vorigen Bedienelement wechseln</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Start a new chat</source>
        <translation>Einen neuen Chat beginnen</translation>
    </message>
    <message>
        <source>Search the chats</source>
        <translation>Die Chats durchsuchen</translation>
    </message>
    <message>
        <source>Rename the selected chat</source>
        <translation>Den gewählten Chat umbenennen</translation>
    </message>
    <message>
        <source>Delete the selected chat (in the list of chats)</source>
        <translation>Den gewählten Chat löschen (in der Chatliste)</translation>
    </message>
    <message>
        <source>Stop the answer being written</source>
        <translation>Die entstehende Antwort anhalten</translation>
    </message>
    <message>
        <source>Send the message (in the message field)</source>
        <translation>Die Nachricht senden (im Nachrichtenfeld)</translation>
    </message>
    <message>
        <source>Start a new line (in the message field)</source>
        <translation>Eine neue Zeile beginnen (im Nachrichtenfeld)</translation>
    </message>
    <message>
        <source>Keyboard Shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Keys</source>
        <translation>Tasten</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Aktion</translation>
    </message>
    <message>
        <source>Attach files to the message</source>
        <translation>Dateien an die Nachricht anhängen</translation>
    </message>
</context>
<context>
    <name>SidebarView</name>
    <message>
        <source>Models</source>
        <translation>Modelle</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Sidebar</source>
        <translation>Seitenleiste</translation>
    </message>
</context>
<context>
    <name>SystemKeyring</name>
    <message>
        <source>The system keyring refused the request.</source>
        <translation>Der Schlüsselbund des Systems hat die Anfrage abgelehnt.</translation>
    </message>
</context>
<context>
    <name>TableBlockView</name>
    <message>
        <source>Table</source>
        <translation>Tabelle</translation>
    </message>
</context>
<context>
    <name>TextBlockView</name>
    <message>
        <source>Reply text</source>
        <translation>Antworttext</translation>
    </message>
</context>
<context>
    <name>TrayItem</name>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Open Window</source>
        <translation>Fenster öffnen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Vantrel: %1</source>
        <translation>Vantrel: %1</translation>
    </message>
    <message>
        <source>Server: %1</source>
        <translation>Server: %1</translation>
    </message>
</context>
</TS>
