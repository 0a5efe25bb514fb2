<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Vantrel</source>
        <translation>Acerca de Vantrel</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versión %1</translation>
    </message>
    <message>
        <source>Licence: %1</source>
        <translation>Licencia: %1</translation>
    </message>
    <message>
        <source>Project page</source>
        <translation>Página del proyecto</translation>
    </message>
    <message>
        <source>Run language models with Ollama. Messages go to %1.</source>
        <translation>Ejecute modelos de lenguaje con Ollama. Los mensajes van a %1.</translation>
    </message>
    <message>
        <source>Run language models on this computer with Ollama.</source>
        <translation>Ejecute modelos de lenguaje en este equipo con Ollama.</translation>
    </message>
</context>
<context>
    <name>AppState</name>
    <message>
        <source>Could not save the conversation: %1</source>
        <translation>No se pudo guardar la conversación: %1</translation>
    </message>
    <message>
        <source>Download a model first, then you can chat with it.</source>
        <translation>Descargue primero un modelo y después podrá chatear con él.</translation>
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
        <translation>Quitar %1</translation>
    </message>
    <message>
        <source>Attached files</source>
        <translation>Archivos adjuntos</translation>
    </message>
</context>
<context>
    <name>AttachmentFolder</name>
    <message>
        <source>Only a file can be attached.</source>
        <translation>Solo se pueden adjuntar archivos.</translation>
    </message>
    <message>
        <source>The file is too large to attach.</source>
        <translation>El archivo es demasiado grande para adjuntarlo.</translation>
    </message>
</context>
<context>
    <name>AttachmentReader</name>
    <message>
        <source>%1 could not be read: %2.</source>
        <translation>No se pudo leer %1: %2.</translation>
    </message>
    <message>
        <source>%1 is not what its name says.</source>
        <translation>%1 no es lo que indica su nombre.</translation>
    </message>
    <message>
        <source>%1 is not an image or a text document.</source>
        <translation>%1 no es una imagen ni un documento de texto.</translation>
    </message>
    <message>
        <source>it has more than 100 million pixels</source>
        <translation>la imagen tiene más de 100 millones de píxeles</translation>
    </message>
    <message>
        <source>it is damaged</source>
        <translation>el archivo está dañado</translation>
    </message>
    <message>
        <source>it is protected by a password</source>
        <translation>el archivo está protegido con contraseña</translation>
    </message>
    <message>
        <source>%1 has no text to read (it may be a scan).</source>
        <translation>%1 no tiene texto que leer (puede que sea un escaneo).</translation>
    </message>
    <message>
        <source>%1 is larger than 20 MB.</source>
        <translation>%1 ocupa más de 20 MB.</translation>
    </message>
    <message>
        <source>At most 10 files can go with one message.</source>
        <translation>Un mensaje puede llevar como máximo 10 archivos.</translation>
    </message>
    <message>
        <source>Files on one message can be at most 20 MB in all.</source>
        <translation>Los archivos de un mensaje pueden ocupar como máximo 20 MB en total.</translation>
    </message>
    <message>
        <source>%1 is about %L2 tokens, more than this model&apos;s context of %L3. Raise the context length or attach less.</source>
        <translation>%1 tiene unos %L2 tokens, más que los %L3 del contexto de este modelo. Aumente la longitud del contexto o adjunte menos.</translation>
    </message>
    <message>
        <source>the PDF reader is not installed</source>
        <translation>el lector de PDF no está instalado</translation>
    </message>
</context>
<context>
    <name>BannerRow</name>
    <message>
        <source>Start server</source>
        <translation>Iniciar servidor</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Descartar</translation>
    </message>
</context>
<context>
    <name>CertificateTrust</name>
    <message>
        <source>The certificate has expired.</source>
        <translation>El certificado ha caducado.</translation>
    </message>
    <message>
        <source>The certificate is not valid yet.</source>
        <translation>El certificado aún no es válido.</translation>
    </message>
    <message>
        <source>The certificate has been revoked.</source>
        <translation>El certificado ha sido revocado.</translation>
    </message>
    <message>
        <source>The certificate of %1 is not valid.</source>
        <translation>El certificado de %1 no es válido.</translation>
    </message>
    <message>
        <source>The certificate of %1 is signed by itself, and this computer does not know it.</source>
        <translation>El certificado de %1 está firmado por sí mismo y este equipo no lo conoce.</translation>
    </message>
    <message>
        <source>The certificate is signed by an authority this computer does not know.</source>
        <translation>El certificado está firmado por una autoridad que este equipo no conoce.</translation>
    </message>
    <message>
        <source>The certificate is for another name.</source>
        <translation>El certificado es para otro nombre.</translation>
    </message>
    <message>
        <source>The certificate is for another name (%1).</source>
        <translation>El certificado es para otro nombre (%1).</translation>
    </message>
</context>
<context>
    <name>ChatGeneration</name>
    <message>
        <source>Could not save the conversation: </source>
        <translation>No se pudo guardar la conversación: </translation>
    </message>
    <message>
        <source>Pick an installed model at the top of the chat first.</source>
        <translation>Elija primero un modelo instalado en la parte superior del chat.</translation>
    </message>
    <message>
        <source>Could not save the file: %1</source>
        <translation>No se pudo guardar el archivo: %1</translation>
    </message>
    <message>
        <source>%1 is no longer with the conversation.</source>
        <translation>%1 ya no está con la conversación.</translation>
    </message>
    <message>
        <source>Could not make the folder %1: %2</source>
        <translation>No se pudo crear la carpeta %1: %2</translation>
    </message>
    <message>
        <source>Could not save the image %1: %2</source>
        <translation>No se pudo guardar la imagen %1: %2</translation>
    </message>
    <message>
        <source>%1 is no longer with the conversation; the export leaves it out.</source>
        <translation>%1 ya no está con la conversación; la exportación lo omite.</translation>
    </message>
    <message numerus="yes">
        <source>%n image(s) are no longer with the conversation; the export leaves them out.</source>
        <translation>
            <numerusform>%n imagen ya no está con la conversación; la exportación la omite.</numerusform>
            <numerusform>%n imágenes ya no están con la conversación; la exportación las omite.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ChatPane</name>
    <message>
        <source>Show chats</source>
        <translation>Mostrar chats</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modelo</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Mensajes</translation>
    </message>
    <message>
        <source>Another reply is running. Stop it or wait.</source>
        <translation>Hay otra respuesta en curso. Deténgala o espere.</translation>
    </message>
    <message>
        <source>Hide chats</source>
        <translation>Ocultar chats</translation>
    </message>
    <message>
        <source>Choose a model</source>
        <translation>Elegir un modelo</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation>%1 · %2</translation>
    </message>
    <message>
        <source>%1 is not on %2. Pick another model.</source>
        <translation>%1 no está en %2. Elija otro modelo.</translation>
    </message>
    <message>
        <source>%1 is not installed. Pick another model.</source>
        <translation>%1 no está instalado. Elija otro modelo.</translation>
    </message>
    <message>
        <source>Say hello. Messages go to %1.</source>
        <translation>Salude. Los mensajes van a %1.</translation>
    </message>
    <message>
        <source>Say hello. Everything stays on this computer.</source>
        <translation>Salude. Todo se queda en este equipo.</translation>
    </message>
    <message>
        <source>Think</source>
        <translation>Razonar</translation>
    </message>
    <message>
        <source>Let the model reason before it answers</source>
        <translation>Dejar que el modelo razone antes de responder</translation>
    </message>
    <message>
        <source>In memory</source>
        <translation>En memoria</translation>
    </message>
    <message>
        <source>Settings for this model</source>
        <translation>Ajustes de este modelo</translation>
    </message>
    <message>
        <source>Export as Markdown</source>
        <translation>Exportar como Markdown</translation>
    </message>
    <message>
        <source>Delete this chat</source>
        <translation>Eliminar este chat</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Enviar</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>Markdown (*.md)</source>
        <translation>Markdown (*.md)</translation>
    </message>
    <message>
        <source>Attach files</source>
        <translation>Adjuntar archivos</translation>
    </message>
    <message>
        <source>Attach files (Ctrl+Shift+A)</source>
        <translation>Adjuntar archivos (Ctrl+Mayús+A)</translation>
    </message>
    <message>
        <source>Attach Files</source>
        <translation>Adjuntar archivos</translation>
    </message>
    <message>
        <source>The pasted image could not be kept.</source>
        <translation>No se pudo guardar la imagen pegada.</translation>
    </message>
    <message>
        <source>This model can&apos;t see images.</source>
        <translation>Este modelo no puede ver imágenes.</translation>
    </message>
    <message>
        <source>%1 could not be attached: %2</source>
        <translation>No se pudo adjuntar %1: %2</translation>
    </message>
    <message>
        <source>Raise Context Length…</source>
        <translation>Aumentar la longitud de contexto…</translation>
    </message>
    <message>
        <source>Raise Context Length</source>
        <translation>Aumentar la longitud de contexto</translation>
    </message>
    <message>
        <source>%1 can&apos;t see images. Pick a model that can.</source>
        <translation>%1 no puede ver imágenes. Elija un modelo que pueda.</translation>
    </message>
    <message>
        <source>%1 can&apos;t see images. Pick a model that can, such as %2.</source>
        <translation>%1 no puede ver imágenes. Elija un modelo que pueda, como %2.</translation>
    </message>
    <message>
        <source>Drop files to attach them</source>
        <translation>Suelte los archivos para adjuntarlos</translation>
    </message>
</context>
<context>
    <name>ChatView</name>
    <message>
        <source>Search chats</source>
        <translation>Buscar chats</translation>
    </message>
    <message>
        <source>No matching chats</source>
        <translation>No hay chats que coincidan</translation>
    </message>
    <message>
        <source>Delete this chat?</source>
        <translation>¿Eliminar este chat?</translation>
    </message>
    <message>
        <source>“%1” will be deleted. This can&apos;t be undone.</source>
        <translation>«%1» se eliminará. No se puede deshacer.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>Cambiar nombre…</translation>
    </message>
    <message>
        <source>New chat</source>
        <translation>Nuevo chat</translation>
    </message>
    <message>
        <source>Chats</source>
        <translation>Chats</translation>
    </message>
    <message>
        <source>No chat selected</source>
        <translation>Ningún chat seleccionado</translation>
    </message>
</context>
<context>
    <name>CodeBlockView</name>
    <message>
        <source>Copy</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Code</source>
        <translation>Código</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Vantrel runs large language models on this computer, or on a server of yours elsewhere, without a terminal.</source>
        <translation>Vantrel ejecuta grandes modelos de lenguaje en este equipo, o en un servidor suyo en otro lugar, sin terminal.</translation>
    </message>
    <message>
        <source>Show this help and exit.</source>
        <translation>Mostrar esta ayuda y salir.</translation>
    </message>
    <message>
        <source>Show the version and exit.</source>
        <translation>Mostrar la versión y salir.</translation>
    </message>
    <message>
        <source>Try “%1 --help” for the options.</source>
        <translation>Pruebe «%1 --help» para ver las opciones.</translation>
    </message>
    <message>
        <source>Unknown argument “%1”.</source>
        <translation>Argumento desconocido «%1».</translation>
    </message>
</context>
<context>
    <name>DownloadProgressView</name>
    <message>
        <source>Waiting in the queue…</source>
        <translation>En espera en la cola…</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>Progreso de la descarga</translation>
    </message>
    <message>
        <source>Starting</source>
        <translation>Iniciando</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pausar</translation>
    </message>
    <message>
        <source>Pause the download and keep what has arrived</source>
        <translation>Pausar la descarga y conservar lo ya recibido</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Reanudar</translation>
    </message>
    <message>
        <source>Continue where the download left off</source>
        <translation>Continuar la descarga donde se quedó</translation>
    </message>
    <message>
        <source>Stop the download and remove what has arrived</source>
        <translation>Detener la descarga y quitar lo ya recibido</translation>
    </message>
    <message>
        <source>Take this download off the list</source>
        <translation>Quitar esta descarga de la lista</translation>
    </message>
    <message>
        <source>Remove the partial download</source>
        <translation>Quitar la descarga incompleta</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Quitar</translation>
    </message>
    <message>
        <source>Remove this model name from the list</source>
        <translation>Quitar este nombre de modelo de la lista</translation>
    </message>
    <message>
        <source>Cancel this download?</source>
        <translation>¿Cancelar esta descarga?</translation>
    </message>
    <message>
        <source>What has arrived of %1 will be removed. Pause keeps it for later.</source>
        <translation>Lo ya recibido de %1 se quitará. «Pausar» lo conserva para más tarde.</translation>
    </message>
    <message>
        <source>Remove Download</source>
        <translation>Quitar descarga</translation>
    </message>
    <message>
        <source>Keep Downloading</source>
        <translation>Seguir descargando</translation>
    </message>
</context>
<context>
    <name>DownloadQueue</name>
    <message>
        <source>The server&apos;s free space is not known.</source>
        <translation>No se conoce el espacio libre del servidor.</translation>
    </message>
    <message>
        <source>This server manages its own models.</source>
        <translation>Este servidor gestiona sus propios modelos.</translation>
    </message>
    <message>
        <source>Please type a model name without spaces, for example gemma3:4b.</source>
        <translation>Escriba un nombre de modelo sin espacios, por ejemplo gemma3:4b.</translation>
    </message>
    <message>
        <source>Not enough free disk space: this needs about %1 (the model plus 2 GB spare) and only %2 is free.</source>
        <translation>No hay suficiente espacio libre en el disco: se necesitan unos %1 (el modelo más 2 GB de margen) y solo quedan %2 libres.</translation>
    </message>
    <message>
        <source>The engine is not available.</source>
        <translation>El motor no está disponible.</translation>
    </message>
    <message>
        <source>The download stopped early. Press Resume to continue where it left off.</source>
        <translation>La descarga se detuvo antes de tiempo. Pulse «Reanudar» para continuar donde se quedó.</translation>
    </message>
</context>
<context>
    <name>EngineBanner</name>
    <message>
        <source>Models run through Ollama. One click gets it, no account needed.</source>
        <translation>Los modelos funcionan con Ollama. Basta un clic, sin necesidad de cuenta.</translation>
    </message>
    <message>
        <source>Start server</source>
        <translation>Iniciar servidor</translation>
    </message>
    <message>
        <source>Starting</source>
        <translation>Iniciando</translation>
    </message>
    <message>
        <source>Open Server tab for details</source>
        <translation>Ver detalles en «Servidor»</translation>
    </message>
    <message>
        <source>Starting the local server…</source>
        <translation>Iniciando el servidor local…</translation>
    </message>
    <message>
        <source>Ollama is not on this computer yet</source>
        <translation>Ollama aún no está en este equipo</translation>
    </message>
    <message>
        <source>The local server is off</source>
        <translation>El servidor local está apagado</translation>
    </message>
    <message>
        <source>Connecting to %1…</source>
        <translation>Conectando con %1…</translation>
    </message>
</context>
<context>
    <name>EngineChoice</name>
    <message>
        <source>Choose the ollama program</source>
        <translation>Elegir el programa «ollama»</translation>
    </message>
</context>
<context>
    <name>EngineInstallView</name>
    <message>
        <source>Install Ollama (about 1.5 GB)</source>
        <translation>Instalar Ollama (unos 1,5 GB)</translation>
    </message>
    <message>
        <source>Choose Ollama manually…</source>
        <translation>Elegir Ollama manualmente…</translation>
    </message>
    <message>
        <source>Installation progress</source>
        <translation>Progreso de la instalación</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
</context>
<context>
    <name>EngineInstaller</name>
    <message>
        <source>The downloaded file could not be read.</source>
        <translation>No se ha podido leer el archivo descargado.</translation>
    </message>
    <message>
        <source>The engine program could not be made executable.</source>
        <translation>No se ha podido hacer ejecutable el programa del motor.</translation>
    </message>
    <message>
        <source>%1: %2.</source>
        <translation>%1: %2.</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>Cancelando…</translation>
    </message>
    <message>
        <source>GitHub is limiting requests right now. Try again in a few minutes, or choose Ollama manually.</source>
        <translation>GitHub está limitando las solicitudes ahora mismo. Vuelva a intentarlo en unos minutos o elija Ollama manualmente.</translation>
    </message>
    <message>
        <source>GitHub answered with error %1. Try again later, or choose Ollama manually.</source>
        <translation>GitHub respondió con el error %1. Vuelva a intentarlo más tarde o elija Ollama manualmente.</translation>
    </message>
    <message>
        <source>Unpacking failed: the zstd program is needed to unpack Ollama. Install the zstd package and try again.</source>
        <translation>No se pudo desempaquetar: hace falta el programa zstd para desempaquetar Ollama. Instale el paquete zstd y vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>%1% · %2 of %3</source>
        <translation>%1 % · %2 de %3</translation>
    </message>
    <message>
        <source>The Linux download (%1) was not found in the latest Ollama release. You can choose Ollama manually.</source>
        <translation>La descarga para Linux (%1) no está en la última versión publicada de Ollama. Puede elegir Ollama manualmente.</translation>
    </message>
    <message>
        <source>Not enough free disk space to install Ollama (needs about %1).</source>
        <translation>No hay suficiente espacio libre en el disco para instalar Ollama (necesita unos %1).</translation>
    </message>
    <message>
        <source>Starting download…</source>
        <translation>Iniciando la descarga…</translation>
    </message>
    <message>
        <source>The checksum list for this release could not be downloaded. Please try again.</source>
        <translation>No se pudo descargar la lista de sumas de comprobación de esta versión. Vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>The download is incomplete (%1 of %2). Please try again.</source>
        <translation>La descarga está incompleta (%1 de %2). Vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>The download is damaged (its checksum does not match). Please try again.</source>
        <translation>La descarga está dañada (su suma de comprobación no coincide). Vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>Unpacking…</source>
        <translation>Desempaquetando…</translation>
    </message>
    <message>
        <source>Unpacking failed: %1</source>
        <translation>No se pudo desempaquetar: %1</translation>
    </message>
    <message>
        <source>Unpacking failed: the list of files in the download could not be read.</source>
        <translation>No se pudo desempaquetar: no se pudo leer la lista de archivos de la descarga.</translation>
    </message>
    <message>
        <source>Unpacking failed: the unpacked files could not be checked.</source>
        <translation>No se pudo desempaquetar: no se pudieron comprobar los archivos desempaquetados.</translation>
    </message>
    <message>
        <source>The download did not contain the ollama program.</source>
        <translation>La descarga no contenía el programa «ollama».</translation>
    </message>
    <message>
        <source>Installing…</source>
        <translation>Instalando…</translation>
    </message>
    <message>
        <source>The installed engine could not be found.</source>
        <translation>No se encontró el motor instalado.</translation>
    </message>
    <message>
        <source>Checking that it runs…</source>
        <translation>Comprobando que funciona…</translation>
    </message>
    <message>
        <source>Looking up the latest Ollama…</source>
        <translation>Buscando la última versión de Ollama…</translation>
    </message>
    <message>
        <source>Installation cancelled.</source>
        <translation>Instalación cancelada.</translation>
    </message>
</context>
<context>
    <name>EngineManager</name>
    <message>
        <source>See the details below.</source>
        <translation>Consulte los detalles más abajo.</translation>
    </message>
    <message>
        <source>See the Server screen for details.</source>
        <translation>Consulte los detalles en la pantalla «Servidor».</translation>
    </message>
    <message>
        <source>“%1” is not there any more.</source>
        <translation>«%1» ya no existe.</translation>
    </message>
    <message>
        <source>“%1” is a folder.</source>
        <translation>«%1» es una carpeta.</translation>
    </message>
    <message>
        <source>“%1” is not marked as a program that may run.</source>
        <translation>«%1» no está marcado como programa ejecutable.</translation>
    </message>
    <message>
        <source>“%1” is not a program that can run on this computer.</source>
        <translation>«%1» no es un programa que pueda ejecutarse en este equipo.</translation>
    </message>
    <message>
        <source>The engine did not answer in time.</source>
        <translation>El motor no respondió a tiempo.</translation>
    </message>
    <message>
        <source>Connected to %1</source>
        <translation>Conectado a %1</translation>
    </message>
    <message>
        <source>Connecting to %1…</source>
        <translation>Conectando con %1…</translation>
    </message>
    <message>
        <source>Cannot reach %1</source>
        <translation>No se puede acceder a %1</translation>
    </message>
    <message>
        <source>The local engine isn&apos;t running. Open the Server tab to see why.</source>
        <translation>El motor local no está en marcha. Abra la pestaña «Servidor» para ver por qué.</translation>
    </message>
    <message>
        <source>Cannot reach %1.</source>
        <translation>No se puede acceder a %1.</translation>
    </message>
    <message>
        <source>Engine exited with code %1.</source>
        <translation>El motor terminó con el código %1.</translation>
    </message>
    <message>
        <source>Engine was ended by signal %1.</source>
        <translation>El motor fue detenido por la señal %1.</translation>
    </message>
    <message>
        <source>Engine was ended by signal %1 (%2).</source>
        <translation>El motor fue detenido por la señal %1 (%2).</translation>
    </message>
    <message>
        <source>Ending the engine an earlier run of Vantrel left running.</source>
        <translation>Cerrando el motor que una ejecución anterior de Vantrel dejó en marcha.</translation>
    </message>
    <message>
        <source>Port %1 is already used by another program.</source>
        <translation>El puerto %1 ya lo usa otro programa.</translation>
    </message>
    <message>
        <source>Ollama not installed</source>
        <translation>Ollama no instalado</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Detenido</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Iniciando…</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>En marcha</translation>
    </message>
    <message>
        <source>Problem</source>
        <translation>Problema</translation>
    </message>
    <message>
        <source>The program was found but does not run (%1).</source>
        <translation>Se encontró el programa, pero no funciona (%1).</translation>
    </message>
    <message>
        <source>The engine could not be started: %1</source>
        <translation>No se pudo iniciar el motor: %1</translation>
    </message>
    <message>
        <source>I could not find a free port. Close some programs and try again.</source>
        <translation>No se encontró ningún puerto libre. Cierre algunos programas y vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>An Ollama server is already answering on port %1; using it.</source>
        <translation>Ya hay un servidor de Ollama respondiendo en el puerto %1; se usará ese.</translation>
    </message>
</context>
<context>
    <name>FileDownloader</name>
    <message>
        <source>The download is larger than the release says. It was stopped.</source>
        <translation>La descarga es mayor de lo que indica la versión publicada. Se ha detenido.</translation>
    </message>
    <message>
        <source>The download server answered with error %1.</source>
        <translation>El servidor de descargas respondió con el error %1.</translation>
    </message>
    <message>
        <source>The connection closed before the whole file arrived.</source>
        <translation>La conexión se cerró antes de que llegara el archivo completo.</translation>
    </message>
</context>
<context>
    <name>FitBadge</name>
    <message>
        <source>Good fit</source>
        <translation>Encaja bien</translation>
    </message>
    <message>
        <source>Tight</source>
        <translation>Justo</translation>
    </message>
    <message>
        <source>Too big for this computer</source>
        <translation>Demasiado grande para este equipo</translation>
    </message>
    <message>
        <source>Fit rule: a model is a good fit when its download size is under 35% of this computer&apos;s memory, tight under 60%, and otherwise too big.</source>
        <translation>Regla de idoneidad: un modelo encaja bien si su tamaño de descarga es inferior al 35 % de la memoria de este equipo, justo si es inferior al 60 % y, si no, es demasiado grande.</translation>
    </message>
</context>
<context>
    <name>Fmt</name>
    <message numerus="yes">
        <source>%Ln byte(s)</source>
        <translation>
            <numerusform>%Ln byte</numerusform>
            <numerusform>%Ln bytes</numerusform>
        </translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation>quedan %1 s</translation>
    </message>
    <message>
        <source>%1 min left</source>
        <translation>quedan %1 min</translation>
    </message>
    <message>
        <source>%1 h left</source>
        <translation>quedan %1 h</translation>
    </message>
</context>
<context>
    <name>Friendly</name>
    <message>
        <source>No network connection. Check your internet and try again.</source>
        <translation>No hay conexión de red. Compruebe su conexión a internet e inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>Your disk is full. Free some space and try again.</source>
        <translation>El disco está lleno. Libere espacio e inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>This model needs more memory than your computer has free. Try a smaller model or a shorter context length.</source>
        <translation>Este modelo necesita más memoria de la que su equipo tiene libre. Pruebe un modelo más pequeño o un contexto más corto.</translation>
    </message>
    <message>
        <source>I couldn&apos;t find a model with that name in the Ollama library.</source>
        <translation>No se encontró ningún modelo con ese nombre en la biblioteca de Ollama.</translation>
    </message>
    <message>
        <source>The request timed out. Please try again.</source>
        <translation>La solicitud tardó demasiado. Inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>I can&apos;t reach the local engine. Is the Local server switched on?</source>
        <translation>No se puede acceder al motor local. ¿Está activado «Servidor local»?</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation>Cancelado.</translation>
    </message>
    <message>
        <source>The engine stopped unexpectedly.</source>
        <translation>El motor se detuvo de forma inesperada.</translation>
    </message>
    <message>
        <source>The local server was stopped.</source>
        <translation>El servidor local se detuvo.</translation>
    </message>
    <message>
        <source>%1 asks for an API key.</source>
        <translation>%1 pide una clave de API.</translation>
    </message>
    <message>
        <source>%1 asks for a token.</source>
        <translation>%1 pide un token.</translation>
    </message>
    <message>
        <source>%1 refused the API key.</source>
        <translation>%1 rechazó la clave de API.</translation>
    </message>
    <message>
        <source>%1 refused the token.</source>
        <translation>%1 rechazó el token.</translation>
    </message>
    <message>
        <source>Cannot reach %1.</source>
        <translation>No se puede acceder a %1.</translation>
    </message>
    <message>
        <source>%1 did not answer in time.</source>
        <translation>%1 no respondió a tiempo.</translation>
    </message>
    <message>
        <source>The secure connection to %1 failed. Connect to it again in Settings to check its certificate.</source>
        <translation>La conexión segura con %1 falló. Vuelva a conectarse en Ajustes para comprobar su certificado.</translation>
    </message>
    <message>
        <source>%1 sent an answer that could not be read.</source>
        <translation>%1 envió una respuesta que no se pudo leer.</translation>
    </message>
    <message>
        <source>The engine sent an answer I could not read.</source>
        <translation>El motor envió una respuesta que no se pudo leer.</translation>
    </message>
</context>
<context>
    <name>GuideView</name>
    <message>
        <source>Welcome to Vantrel</source>
        <translation>Le damos la bienvenida a Vantrel</translation>
    </message>
    <message>
        <source>Get the engine</source>
        <translation>Obtener el motor</translation>
    </message>
    <message>
        <source>Ollama is the program that runs the models.</source>
        <translation>Ollama es el programa que ejecuta los modelos.</translation>
    </message>
    <message>
        <source>Pick a model</source>
        <translation>Elegir un modelo</translation>
    </message>
    <message>
        <source>A model is installed.</source>
        <translation>Hay un modelo instalado.</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Open a chat</source>
        <translation>Abrir un chat</translation>
    </message>
    <message>
        <source>Three steps and you are chatting with an AI. Messages go to %1.</source>
        <translation>Tres pasos y estará chateando con una IA. Los mensajes van a %1.</translation>
    </message>
    <message>
        <source>Three steps and you are chatting with an AI that runs only on this computer.</source>
        <translation>Tres pasos y estará chateando con una IA que solo se ejecuta en este equipo.</translation>
    </message>
    <message>
        <source>The models run on %1.</source>
        <translation>Los modelos se ejecutan en %1.</translation>
    </message>
    <message>
        <source>Ollama is ready on this computer.</source>
        <translation>Ollama está listo en este equipo.</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <comment>a model and its size</comment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1. Best pick for %2 of memory.</source>
        <translation>%1. La mejor opción para %2 de memoria.</translation>
    </message>
    <message>
        <source>Download %1</source>
        <translation>Descargar %1</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Hecho</translation>
    </message>
    <message>
        <source>Skip the guide</source>
        <translation>Saltar la guía</translation>
    </message>
    <message>
        <source>Step %1</source>
        <translation>Paso %1</translation>
    </message>
</context>
<context>
    <name>HttpExchange</name>
    <message>
        <source>The engine sent a reply that is too large to read.</source>
        <translation>El motor envió una respuesta demasiado grande para leerla.</translation>
    </message>
    <message>
        <source>The engine answered with error %1.</source>
        <translation>El motor respondió con el error %1.</translation>
    </message>
</context>
<context>
    <name>ImageViewer</name>
    <message>
        <source>Press Esc to close.</source>
        <translation>Pulse Esc para cerrar.</translation>
    </message>
    <message>
        <source>%1 could not be shown.</source>
        <translation>No se pudo mostrar %1.</translation>
    </message>
</context>
<context>
    <name>LaunchAtLogin</name>
    <message>
        <source>%1 is not a folder.</source>
        <translation>%1 no es una carpeta.</translation>
    </message>
    <message>
        <source>The folder %1 could not be made.</source>
        <translation>No se pudo crear la carpeta %1.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Archivo</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Ajustes…</translation>
    </message>
    <message>
        <source>Close Window</source>
        <translation>Cerrar ventana</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ver</translation>
    </message>
    <message>
        <source>Models</source>
        <translation>Modelos</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Servidor</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>Ay&amp;uda</translation>
    </message>
    <message>
        <source>Keyboard Shortcuts</source>
        <translation>Atajos de teclado</translation>
    </message>
    <message>
        <source>About Vantrel</source>
        <translation>Acerca de Vantrel</translation>
    </message>
</context>
<context>
    <name>ManualChoice</name>
    <message>
        <source>Choose the ollama program itself.</source>
        <translation>Elija el propio programa «ollama».</translation>
    </message>
</context>
<context>
    <name>MessageField</name>
    <message>
        <source>Message</source>
        <translation>Mensaje</translation>
    </message>
</context>
<context>
    <name>MessageScrollBar</name>
    <message>
        <source>Messages</source>
        <translation>Mensajes</translation>
    </message>
</context>
<context>
    <name>MessageView</name>
    <message>
        <source>You</source>
        <translation>Usted</translation>
    </message>
    <message>
        <source>Assistant</source>
        <translation>Asistente</translation>
    </message>
    <message>
        <source>%1 tokens/s</source>
        <translation>%1 tokens/s</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Editar</translation>
    </message>
    <message>
        <source>Thinking</source>
        <translation>Razonamiento</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Detenido</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Regenerate</source>
        <translation>Regenerar</translation>
    </message>
    <message>
        <source>Waiting for the model…</source>
        <translation>Esperando al modelo…</translation>
    </message>
    <message>
        <source>Thinking…</source>
        <translation>Pensando…</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Copiado</translation>
    </message>
    <message>
        <source>Open %1</source>
        <translation>Abrir %1</translation>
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
        <translation>Chat muy rápido, borradores, extracción sencilla</translation>
    </message>
    <message>
        <source>Limited reasoning</source>
        <translation>Razonamiento limitado</translation>
    </message>
    <message>
        <source>1.4 GB</source>
        <translation>1,4 GB</translation>
    </message>
    <message>
        <source>Fast general assistant, light coding help</source>
        <translation>Asistente general rápido, ayuda ligera con código</translation>
    </message>
    <message>
        <source>2.0 GB</source>
        <translation>2,0 GB</translation>
    </message>
    <message>
        <source>General chat, tool calling</source>
        <translation>Chat general, llamadas a herramientas</translation>
    </message>
    <message>
        <source>2.2 GB</source>
        <translation>2,2 GB</translation>
    </message>
    <message>
        <source>Reasoning and code in a small package</source>
        <translation>Razonamiento y código en un formato pequeño</translation>
    </message>
    <message>
        <source>2.5 GB</source>
        <translation>2,5 GB</translation>
    </message>
    <message>
        <source>Best small all-rounder, 256K context</source>
        <translation>El mejor modelo pequeño para todo, contexto de 256K</translation>
    </message>
    <message>
        <source>Best pick for 8 GB</source>
        <translation>La mejor opción para 8 GB</translation>
    </message>
    <message>
        <source>4.5 GB</source>
        <translation>4,5 GB</translation>
    </message>
    <message>
        <source>Local coding, refactoring, explanations</source>
        <translation>Programación local, refactorización, explicaciones</translation>
    </message>
    <message>
        <source>Best coding pick for 16 GB</source>
        <translation>La mejor opción para programar con 16 GB</translation>
    </message>
    <message>
        <source>Strong general chat and multilingual work</source>
        <translation>Chat general sólido y trabajo multilingüe</translation>
    </message>
    <message>
        <source>Best all-round pick for 16 GB</source>
        <translation>La mejor opción polivalente para 16 GB</translation>
    </message>
    <message>
        <source>5.0 GB</source>
        <translation>5,0 GB</translation>
    </message>
    <message>
        <source>Broad ecosystem, general assistant, tools</source>
        <translation>Amplio ecosistema, asistente general, herramientas</translation>
    </message>
    <message>
        <source>5.5 GB</source>
        <translation>5,5 GB</translation>
    </message>
    <message>
        <source>Multilingual chat and general reasoning</source>
        <translation>Chat multilingüe y razonamiento general</translation>
    </message>
    <message>
        <source>Leave headroom on 16 GB</source>
        <translation>Deje margen con 16 GB</translation>
    </message>
    <message>
        <source>7.1 GB</source>
        <translation>7,1 GB</translation>
    </message>
    <message>
        <source>Long context, 128K</source>
        <translation>Contexto largo, 128K</translation>
    </message>
    <message>
        <source>16 GB only, expect slower replies</source>
        <translation>Solo con 16 GB; respuestas más lentas</translation>
    </message>
    <message>
        <source>3.3 GB</source>
        <translation>3,3 GB</translation>
    </message>
    <message>
        <source>Reads pictures: photos, screenshots, scans</source>
        <translation>Entiende imágenes: fotos, capturas de pantalla, escaneos</translation>
    </message>
    <message>
        <source>Sees images</source>
        <translation>Ve imágenes</translation>
    </message>
    <message>
        <source>8.1 GB</source>
        <translation>8,1 GB</translation>
    </message>
    <message>
        <source>Detailed questions about pictures and charts</source>
        <translation>Preguntas detalladas sobre imágenes y gráficos</translation>
    </message>
    <message>
        <source>Sees images; 32 GB for comfort</source>
        <translation>Ve imágenes; con 32 GB va holgado</translation>
    </message>
</context>
<context>
    <name>ModelDetailsView</name>
    <message>
        <source>Loading</source>
        <translation>Cargando</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Family</source>
        <translation>Familia</translation>
    </message>
    <message>
        <source>Parameters</source>
        <translation>Parámetros</translation>
    </message>
    <message>
        <source>Quantization</source>
        <translation>Cuantización</translation>
    </message>
    <message>
        <source>Context length</source>
        <translation>Longitud del contexto</translation>
    </message>
    <message numerus="yes">
        <source>%n token(s)</source>
        <translation>
            <numerusform>%n token</numerusform>
            <numerusform>%n tokens</numerusform>
        </translation>
    </message>
    <message>
        <source>Capabilities</source>
        <translation>Capacidades</translation>
    </message>
    <message>
        <source>Default settings</source>
        <translation>Ajustes predeterminados</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Licencia</translation>
    </message>
</context>
<context>
    <name>ModelRow</name>
    <message>
        <source>Best pick for this computer&apos;s memory</source>
        <translation>La mejor opción para la memoria de este equipo</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Descargar</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Detalles</translation>
    </message>
    <message>
        <source>Delete this model</source>
        <translation>Eliminar este modelo</translation>
    </message>
    <message>
        <source>Loaded in memory</source>
        <translation>Cargado en memoria</translation>
    </message>
    <message>
        <source>Unload</source>
        <translation>Liberar</translation>
    </message>
    <message>
        <source>size not known in advance</source>
        <translation>tamaño no conocido de antemano</translation>
    </message>
</context>
<context>
    <name>ModelRows</name>
    <message>
        <source>Download paused</source>
        <translation>Descarga en pausa</translation>
    </message>
    <message>
        <source>Paused at %1% · %2 of %3</source>
        <translation>En pausa al %1 % · %2 de %3</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Iniciando…</translation>
    </message>
    <message>
        <source>Downloading…</source>
        <translation>Descargando…</translation>
    </message>
    <message>
        <source>Verifying…</source>
        <translation>Verificando…</translation>
    </message>
    <message>
        <source>Writing…</source>
        <translation>Escribiendo…</translation>
    </message>
    <message>
        <source>Finishing…</source>
        <translation>Terminando…</translation>
    </message>
    <message>
        <source>%1% · %2 of %3</source>
        <translation>%1 % · %2 de %3</translation>
    </message>
</context>
<context>
    <name>ModelSettingsView</name>
    <message numerus="yes">
        <source>%n minute(s)</source>
        <translation>
            <numerusform>%n minuto</numerusform>
            <numerusform>%n minutos</numerusform>
        </translation>
    </message>
    <message>
        <source>Unload right away</source>
        <translation>Liberar de la memoria al instante</translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s)</source>
        <translation>
            <numerusform>%n hora</numerusform>
            <numerusform>%n horas</numerusform>
        </translation>
    </message>
    <message>
        <source>Until I stop the server</source>
        <translation>Hasta que detenga el servidor</translation>
    </message>
    <message>
        <source>Settings for %1</source>
        <translation>Ajustes de %1</translation>
    </message>
    <message>
        <source>System prompt</source>
        <translation>Instrucción del sistema</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatura</translation>
    </message>
    <message>
        <source>Top P</source>
        <translation>Top P</translation>
    </message>
    <message>
        <source>Context length</source>
        <translation>Longitud del contexto</translation>
    </message>
    <message>
        <source>A bigger context lets the model remember more of the chat but uses more memory and is slower.</source>
        <translation>Un contexto mayor permite al modelo recordar más del chat, pero usa más memoria y es más lento.</translation>
    </message>
    <message>
        <source>Keep loaded</source>
        <translation>Mantener cargado</translation>
    </message>
    <message>
        <source>Reset to defaults</source>
        <translation>Restablecer valores predeterminados</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Hecho</translation>
    </message>
    <message numerus="yes">
        <source>%n token(s)</source>
        <translation>
            <numerusform>%n token</numerusform>
            <numerusform>%n tokens</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ModelsView</name>
    <message>
        <source>How fit is rated</source>
        <translation>Cómo se valora la idoneidad</translation>
    </message>
    <message>
        <source>Models on %1</source>
        <translation>Modelos en %1</translation>
    </message>
    <message>
        <source>Models on this server</source>
        <translation>Modelos en este servidor</translation>
    </message>
    <message>
        <source>Other models</source>
        <translation>Otros modelos</translation>
    </message>
    <message>
        <source>I check for at least 2 GB of free disk space first.</source>
        <translation>Antes se comprueba que haya al menos 2 GB de espacio libre.</translation>
    </message>
    <message>
        <source>Its size is not known in advance. Names come from &lt;a href=&quot;%1&quot;&gt;%1&lt;/a&gt;. %2</source>
        <translation>Su tamaño no se conoce de antemano. Los nombres vienen de &lt;a href=&quot;%1&quot;&gt;%1&lt;/a&gt;. %2</translation>
    </message>
    <message>
        <source>Delete this model?</source>
        <translation>¿Eliminar este modelo?</translation>
    </message>
    <message>
        <source>%1 will be removed from %2. You can download it again later.</source>
        <translation>%1 se quitará de %2. Puede volver a descargarlo más tarde.</translation>
    </message>
    <message>
        <source>%1 will be removed from your disk. You can download it again later.</source>
        <translation>%1 se quitará de su disco. Puede volver a descargarlo más tarde.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Model library</source>
        <translation>Biblioteca de modelos</translation>
    </message>
    <message>
        <source>Add any other model</source>
        <translation>Añadir cualquier otro modelo</translation>
    </message>
    <message>
        <source>Model name, for example gemma3:4b</source>
        <translation>Nombre del modelo, por ejemplo gemma3:4b</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Descargar</translation>
    </message>
    <message>
        <source>This computer: %1 memory</source>
        <translation>Este equipo: %1 de memoria</translation>
    </message>
    <message numerus="yes">
        <source>%n more models are on the engine but not shown here.</source>
        <translation>
            <numerusform>%n modelo más está en el motor, pero no se muestra aquí.</numerusform>
            <numerusform>%n modelos más están en el motor, pero no se muestran aquí.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>OpenAIClient</name>
    <message>
        <source>The server reported an error.</source>
        <translation>El servidor informó de un error.</translation>
    </message>
</context>
<context>
    <name>QuoteBlockView</name>
    <message>
        <source>Quote</source>
        <translation>Cita</translation>
    </message>
</context>
<context>
    <name>RenameSheet</name>
    <message>
        <source>Rename chat</source>
        <translation>Cambiar nombre del chat</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Título</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Cambiar nombre</translation>
    </message>
</context>
<context>
    <name>ServerAddress</name>
    <message>
        <source>Enter the server’s address.</source>
        <translation>Escriba la dirección del servidor.</translation>
    </message>
    <message>
        <source>An address cannot contain spaces.</source>
        <translation>Una dirección no puede contener espacios.</translation>
    </message>
    <message>
        <source>The port must be a number from 1 to 65535.</source>
        <translation>El puerto debe ser un número del 1 al 65535.</translation>
    </message>
    <message>
        <source>This is not a valid address.</source>
        <translation>Esta dirección no es válida.</translation>
    </message>
    <message>
        <source>The address must start with http:// or https://.</source>
        <translation>La dirección debe empezar por http:// o https://.</translation>
    </message>
    <message>
        <source>The address has no server name.</source>
        <translation>La dirección no tiene nombre de servidor.</translation>
    </message>
    <message>
        <source>Leave the user name and password out of the address: the token has its own field.</source>
        <translation>No incluya el usuario ni la contraseña en la dirección: el token tiene su propio campo.</translation>
    </message>
    <message>
        <source>The address cannot contain “?” or “#”.</source>
        <translation>La dirección no puede contener «?» ni «#».</translation>
    </message>
</context>
<context>
    <name>ServerCheck</name>
    <message>
        <source>%1 answered, but it is not an OpenAI-compatible server.</source>
        <translation>%1 respondió, pero no es un servidor compatible con OpenAI.</translation>
    </message>
    <message>
        <source>%1 answered, but it is not an Ollama server.</source>
        <translation>%1 respondió, pero no es un servidor de Ollama.</translation>
    </message>
    <message>
        <source>Its SHA-256 fingerprint is %1.</source>
        <translation>Su huella SHA-256 es %1.</translation>
    </message>
    <message>
        <source>A secure connection to %1 could not be made. Check whether the address should start with http:// or https://.</source>
        <translation>No se pudo establecer una conexión segura con %1. Compruebe si la dirección debe empezar por http:// o https://.</translation>
    </message>
    <message>
        <source>Cannot reach %1. Check the address and that the server is running.</source>
        <translation>No se puede acceder a %1. Compruebe la dirección y que el servidor esté en marcha.</translation>
    </message>
    <message>
        <source>%1 answered with an error: %2</source>
        <translation>%1 respondió con un error: %2</translation>
    </message>
    <message>
        <source>%1 answered with error %2.</source>
        <translation>%1 respondió con el error %2.</translation>
    </message>
    <message numerus="yes">
        <source>Connected to %1: %n model(s)</source>
        <translation>
            <numerusform>Conectado a %1: %n modelo</numerusform>
            <numerusform>Conectado a %1: %n modelos</numerusform>
        </translation>
    </message>
    <message>
        <source>Connected to Ollama at %1</source>
        <translation>Conectado a Ollama en %1</translation>
    </message>
    <message>
        <source>Connected to Ollama %1 at %2</source>
        <translation>Conectado a Ollama %1 en %2</translation>
    </message>
</context>
<context>
    <name>ServerChoice</name>
    <message>
        <source>The connection to %1 is not encrypted.</source>
        <translation>La conexión con %1 no está cifrada.</translation>
    </message>
</context>
<context>
    <name>ServerToolbar</name>
    <message>
        <source>Local server</source>
        <translation>Servidor local</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Copy the server address so other tools can use it</source>
        <translation>Copiar la dirección del servidor para que otras herramientas la usen</translation>
    </message>
</context>
<context>
    <name>ServerView</name>
    <message>
        <source>Server</source>
        <translation>Servidor</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Estado</translation>
    </message>
    <message>
        <source>Stop server</source>
        <translation>Detener servidor</translation>
    </message>
    <message>
        <source>Start server</source>
        <translation>Iniciar servidor</translation>
    </message>
    <message>
        <source>This server is run by someone else.</source>
        <translation>Este servidor lo gestiona otra persona.</translation>
    </message>
    <message>
        <source>Use another port</source>
        <translation>Usar otro puerto</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Ollama was not found on this computer.</source>
        <translation>No se encontró Ollama en este equipo.</translation>
    </message>
    <message>
        <source>Reinstall the latest Ollama</source>
        <translation>Reinstalar la última versión de Ollama</translation>
    </message>
    <message>
        <source>Choose another…</source>
        <translation>Elegir otro…</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>Share on my network</source>
        <translation>Compartir en mi red</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Detalles</translation>
    </message>
    <message>
        <source>Engine output</source>
        <translation>Salida del motor</translation>
    </message>
    <message>
        <source>Copy log</source>
        <translation>Copiar registro</translation>
    </message>
    <message>
        <source>Other tools can use this address too, if the server lets them.</source>
        <translation>Otras herramientas también pueden usar esta dirección si el servidor lo permite.</translation>
    </message>
    <message>
        <source>Other tools on this computer can use this address as their Ollama URL.</source>
        <translation>Otras herramientas de este equipo pueden usar esta dirección como URL de Ollama.</translation>
    </message>
    <message>
        <source>Ollama %1</source>
        <translation>Ollama %1</translation>
    </message>
    <message>
        <source>Last answer at %1</source>
        <translation>Última respuesta a las %1</translation>
    </message>
    <message>
        <source>No answer yet.</source>
        <translation>Aún no hay respuesta.</translation>
    </message>
    <message>
        <source>No model in memory.</source>
        <translation>No hay ningún modelo en memoria.</translation>
    </message>
    <message>
        <source>In memory: %1</source>
        <translation>En memoria: %1</translation>
    </message>
    <message>
        <source>Found at %1</source>
        <translation>Encontrado en %1</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versión %1</translation>
    </message>
    <message>
        <source>Off by default. When on, the server listens on all network interfaces (%1) and anyone on your network could use it.</source>
        <translation>Desactivado de forma predeterminada. Si se activa, el servidor escucha en todas las interfaces de red (%1) y cualquiera en su red podría usarlo.</translation>
    </message>
    <message>
        <source>The log is on the server.</source>
        <translation>El registro está en el servidor.</translation>
    </message>
    <message>
        <source>No output yet.</source>
        <translation>Aún no hay salida.</translation>
    </message>
    <message>
        <source>Share on your network?</source>
        <translation>¿Compartir en su red?</translation>
    </message>
    <message>
        <source>Anyone on your network could use this server and your models, with no password.</source>
        <translation>Cualquiera en su red podría usar este servidor y sus modelos, sin contraseña.</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Compartir</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Engine (Ollama)</source>
        <translation>Motor (Ollama)</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Vantrel is using a server elsewhere; the port and the restart apply to this computer’s engine.</source>
        <translation>Vantrel usa un servidor en otro lugar; el puerto y el reinicio se aplican al motor de este equipo.</translation>
    </message>
    <message>
        <source>Engine</source>
        <translation>Motor</translation>
    </message>
    <message>
        <source>This computer</source>
        <translation>Este equipo</translation>
    </message>
    <message>
        <source>An Ollama server</source>
        <translation>Un servidor de Ollama</translation>
    </message>
    <message>
        <source>An OpenAI-compatible server</source>
        <translation>Un servidor compatible con OpenAI</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Conectar</translation>
    </message>
    <message>
        <source>Trust This Certificate</source>
        <translation>Confiar en este certificado</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Dirección</translation>
    </message>
    <message>
        <source>Token</source>
        <translation>Token</translation>
    </message>
    <message>
        <source>API key</source>
        <translation>Clave de API</translation>
    </message>
    <message>
        <source>Optional</source>
        <translation>Opcional</translation>
    </message>
    <message>
        <source>No keyring is available; the token is kept until Vantrel quits.</source>
        <translation>No hay ningún llavero disponible; el token se conserva hasta que Vantrel se cierre.</translation>
    </message>
    <message>
        <source>No keyring is available; the API key is kept until Vantrel quits.</source>
        <translation>No hay ningún llavero disponible; la clave de API se conserva hasta que Vantrel se cierre.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Conectando…</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Conectado</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>Sin conexión</translation>
    </message>
    <message>
        <source>Vantrel chats with models on a server elsewhere. Messages go to %1.</source>
        <translation>Vantrel chatea con modelos de un servidor en otro lugar. Los mensajes van a %1.</translation>
    </message>
    <message>
        <source>Vantrel controls Ollama on your computer: install the engine, download models and chat, all offline.</source>
        <translation>Vantrel controla Ollama en su equipo: instale el motor, descargue modelos y chatee, todo sin conexión.</translation>
    </message>
    <message>
        <source>Use a port between %1 and %2.</source>
        <translation>Use un puerto entre %1 y %2.</translation>
    </message>
    <message>
        <source>Type a port number.</source>
        <translation>Escriba un número de puerto.</translation>
    </message>
    <message>
        <source>“%1” is not a number.</source>
        <translation>«%1» no es un número.</translation>
    </message>
    <message>
        <source>Port %1 can’t be used.</source>
        <translation>No se puede usar el puerto %1.</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Storage</source>
        <translation>Almacenamiento</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>Mostrar en el gestor de archivos</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Servidor</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Puerto</translation>
    </message>
    <message>
        <source>Takes effect the next time the server starts. Default 11435, separate from the Ollama app&apos;s 11434.</source>
        <translation>Se aplica la próxima vez que se inicie el servidor. Predeterminado: 11435, distinto del 11434 de la aplicación Ollama.</translation>
    </message>
    <message>
        <source>Restart server</source>
        <translation>Reiniciar servidor</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Launch at login</source>
        <translation>Abrir al iniciar sesión</translation>
    </message>
    <message>
        <source>Show status in the system tray</source>
        <translation>Mostrar el estado en la bandeja del sistema</translation>
    </message>
    <message>
        <source>This desktop has no system tray.</source>
        <translation>Este escritorio no tiene bandeja del sistema.</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Acerca de Vantrel</translation>
    </message>
    <message>
        <source>Ollama is a separate open source project (MIT license). Models have their own licenses; see each model&apos;s details.</source>
        <translation>Ollama es un proyecto de código abierto independiente (licencia MIT). Los modelos tienen sus propias licencias; consulte los detalles de cada modelo.</translation>
    </message>
    <message>
        <source>Total size used: %1</source>
        <translation>Espacio total usado: %1</translation>
    </message>
    <message>
        <source>Measuring…</source>
        <translation>Midiendo…</translation>
    </message>
    <message>
        <source>Could not change this setting: %1</source>
        <translation>No se pudo cambiar este ajuste: %1</translation>
    </message>
</context>
<context>
    <name>ShortcutsWindow</name>
    <message>
        <source>Window</source>
        <translation>Ventana</translation>
    </message>
    <message>
        <source>Show the models</source>
        <translation>Mostrar los modelos</translation>
    </message>
    <message>
        <source>Show the chats</source>
        <translation>Mostrar los chats</translation>
    </message>
    <message>
        <source>Show the server</source>
        <translation>Mostrar el servidor</translation>
    </message>
    <message>
        <source>Open the settings</source>
        <translation>Abrir los ajustes</translation>
    </message>
    <message>
        <source>Show these keyboard shortcuts</source>
        <translation>Mostrar estos atajos de teclado</translation>
    </message>
    <message>
        <source>Close the window (to the tray while its icon shows)</source>
        <translation>Cerrar la ventana (a la bandeja mientras se muestre su icono)</translation>
    </message>
    <message>
        <source>Quit Vantrel</source>
        <translation>Salir de Vantrel</translation>
    </message>
    <message>
        <source>Move to the next or the previous control</source>
        <translation>Pasar al control siguiente o anterior</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Start a new chat</source>
        <translation>Empezar un chat nuevo</translation>
    </message>
    <message>
        <source>Search the chats</source>
        <translation>Buscar en los chats</translation>
    </message>
    <message>
        <source>Rename the selected chat</source>
        <translation>Cambiar el nombre del chat seleccionado</translation>
    </message>
    <message>
        <source>Delete the selected chat (in the list of chats)</source>
        <translation>Eliminar el chat seleccionado (en la lista de chats)</translation>
    </message>
    <message>
        <source>Stop the answer being written</source>
        <translation>Detener la respuesta en curso</translation>
    </message>
    <message>
        <source>Send the message (in the message field)</source>
        <translation>Enviar el mensaje (en el campo de mensaje)</translation>
    </message>
    <message>
        <source>Start a new line (in the message field)</source>
        <translation>Empezar una línea nueva (en el campo de mensaje)</translation>
    </message>
    <message>
        <source>Keyboard Shortcuts</source>
        <translation>Atajos de teclado</translation>
    </message>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>Atajos de teclado</translation>
    </message>
    <message>
        <source>Keys</source>
        <translation>Teclas</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Acción</translation>
    </message>
    <message>
        <source>Attach files to the message</source>
        <translation>Adjuntar archivos al mensaje</translation>
    </message>
</context>
<context>
    <name>SidebarView</name>
    <message>
        <source>Models</source>
        <translation>Modelos</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Servidor</translation>
    </message>
    <message>
        <source>Sidebar</source>
        <translation>Barra lateral</translation>
    </message>
</context>
<context>
    <name>SystemKeyring</name>
    <message>
        <source>The system keyring refused the request.</source>
        <translation>El llavero del sistema rechazó la solicitud.</translation>
    </message>
</context>
<context>
    <name>TableBlockView</name>
    <message>
        <source>Table</source>
        <translation>Tabla</translation>
    </message>
</context>
<context>
    <name>TextBlockView</name>
    <message>
        <source>Reply text</source>
        <translation>Texto de la respuesta</translation>
    </message>
</context>
<context>
    <name>TrayItem</name>
    <message>
        <source>Start</source>
        <translation>Iniciar</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>Open Window</source>
        <translation>Abrir ventana</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>Vantrel: %1</source>
        <translation>Vantrel: %1</translation>
    </message>
    <message>
        <source>Server: %1</source>
        <translation>Servidor: %1</translation>
    </message>
</context>
</TS>
